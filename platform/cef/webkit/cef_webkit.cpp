// The real engine, UI side: browsers are WebKitWebViews on the GUI thread; their pages
// run in WebKit's web processes, where the render-side extension serves them.
#include "platform/cef/webkit/cef_webkit.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/webkit/wire.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/gui_thread.h"

namespace cef_webkit {
namespace {

// WebKit is used only on the GUI thread: calls from other threads (pushes from workers) are
// queued there, in order.
void on_gui_thread_or_queue(std::function<void()> task) {
  // On the GUI thread the task runs at once; from any other thread it is posted, and posted tasks
  // keep their order.
  if (win::on_gui_thread()) task();
  else win::post_to_gui_thread(std::move(task));
}

class ui_browser;

// The engine's single shared state. browsers maps each view to its browser, and signal handlers
// find their browser through it; next_browser_id starts at 1 and only grows until CefShutdown
// resets everything.
struct engine_state {
  WebKitWebContext* context = nullptr;
  CefRefPtr<CefApp> app;
  bool inspector = false;
  int next_browser_id = 1;
  std::map<WebKitWebView*, CefRefPtr<ui_browser>> browsers;
};

engine_state engine;

constexpr wchar_t browser_window_class[] = L"CefBrowserWindow";

// resources_dir_path wins when set; otherwise a "webext" directory beside the running executable
// is used, but only if it holds the render module; otherwise the build-time directory.
std::filesystem::path extension_directory(const CefSettings& settings) {
  if (!settings.resources_dir_path.empty()) return settings.resources_dir_path.ToString();
  std::error_code error;
  // The executable's path comes from its /proc link; on failure the error code is set and the
  // directory beside it is skipped.
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "webext";
  if (!error && std::filesystem::exists(beside / "zorvik_render.so")) return beside;
  return ZORVIK_WEBEXT_BUILD_DIR;
}

class ui_frame : public CefFrame {
 public:
  ui_frame(ui_browser* browser, guint64 id, bool main) : browser_(browser), id_(id), main_(main) {}

  // The id is read with no lock: frames here are touched only on the GUI thread.
  int64_t GetIdentifier() override { return static_cast<int64_t>(id_); }
  bool IsMain() override { return main_; }
  CefString GetURL() override;
  CefString GetSecurityOrigin() override { return origin; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void LoadURL(const CefString& url) override;
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

  void set_id(guint64 id) { id_ = id; }
  std::string url;
  std::string origin;

 private:
  ui_browser* browser_;
  guint64 id_;
  bool main_;
};

class ui_host : public CefBrowserHost {
 public:
  explicit ui_host(ui_browser* browser) : browser_(browser) {}
  CefRefPtr<CefBrowser> GetBrowser() override;
  HWND GetWindowHandle() override { return window; }
  bool IsWindowRenderingDisabled() override { return windowless; }
  void CloseBrowser(bool force_close) override;
  void WasResized() override {}
  void WasHidden(bool) override {}
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override;

  HWND window = nullptr;
  bool owns_window = false;
  bool windowless = false;
  GtkWidget* offscreen = nullptr;

 private:
  ui_browser* browser_;
};

class ui_browser : public CefBrowser {
 public:
  ui_browser(int id, WebKitWebView* view, CefRefPtr<CefClient> client)
      : id_(id), view_(view), client_(client), host_(new ui_host(this)), main_frame_(new ui_frame(this, main_frame_id, true)) {}

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    for (auto& [id, frame] : frames_)
      if (static_cast<int64_t>(id) == identifier || static_cast<int32_t>(id) == identifier) return frame;
    return nullptr;
  }
  void Reload() override {
    on_gui_thread_or_queue([self = CefRefPtr<ui_browser>(this)] {
      if (self->view_) webkit_web_view_reload(self->view_);
    });
  }
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

  // A frame's document set up its window object: remember its id, URL and origin.
  void frame_ready(guint64 id, bool main, const std::string& url, const std::string& origin) {
    // For a sub-frame, frames_[id] inserts a null entry when the id is new, and the next line
    // fills it with a new frame.
    CefRefPtr<ui_frame> frame = main ? main_frame_ : frames_[id];
    if (!frame) frame = frames_[id] = new ui_frame(this, id, false);
    // A new main document drops every frame of the old one, then registers the main frame under
    // its new id.
    if (main) {
      frames_.clear();  // a new main document: the frames of the old one are gone
      main_frame_->set_id(id);
      frames_[id] = main_frame_;
    }
    frame->url = url;
    frame->origin = origin;
  }

  // `name` must be a string constant; takes over a floating `parameters`.
  void send_to_page(const char* name, GVariant* parameters) {
    // The sink takes over a floating reference, and the shared_ptr unrefs it once the last copy of
    // the task is gone; `name` is only a pointer, so it must outlive the queue.
    std::shared_ptr<GVariant> held(g_variant_ref_sink(parameters), g_variant_unref);
    on_gui_thread_or_queue([self = CefRefPtr<ui_browser>(this), name, held] {
      if (self->view_)
        webkit_web_view_send_message_to_page(self->view_, webkit_user_message_new(name, held.get()), nullptr, nullptr, nullptr);
    });
  }

  WebKitWebView* view() const { return view_; }
  CefRefPtr<CefClient> client() const { return client_; }
  CefRefPtr<ui_host> host() const { return host_; }
  void view_gone() { view_ = nullptr; }

 private:
  int id_;
  WebKitWebView* view_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<ui_host> host_;
  CefRefPtr<ui_frame> main_frame_;
  std::map<guint64, CefRefPtr<ui_frame>> frames_;
};

CefString ui_frame::GetURL() {
  // The main frame's URL is read live from the view; a sub-frame's is the one its last report
  // gave. Without a view the main frame also falls back to the stored URL.
  if (main_ && browser_->view()) {
    const char* uri = webkit_web_view_get_uri(browser_->view());
    return uri ? uri : "";
  }
  return url;
}

CefRefPtr<CefBrowser> ui_frame::GetBrowser() { return browser_; }

void ui_frame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  // The main frame is always addressed by main_frame_id, a sub-frame by its reported id; the
  // message is "(tssi)": frame, code, script URL and start line.
  browser_->send_to_page(execute_message,
                         g_variant_new("(tssi)", main_ ? main_frame_id : id_, code.c_str(), script_url.c_str(), start_line));
}

void ui_frame::LoadURL(const CefString& url) {
  // Only the main frame loads through the view; a sub-frame's load goes to the page side as a
  // "(ts)" message with its id and the URL.
  if (main_) {
    on_gui_thread_or_queue([browser = CefRefPtr<ui_browser>(browser_), url = std::string(url.c_str())] {
      if (browser->view()) webkit_web_view_load_uri(browser->view(), url.c_str());
    });
    return;
  }
  browser_->send_to_page(load_url_message, g_variant_new("(ts)", id_, url.c_str()));
}

CefRefPtr<CefBrowser> ui_host::GetBrowser() { return browser_; }

void ui_host::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) {
  if (browser_->view()) webkit_web_inspector_show(webkit_web_view_get_inspector(browser_->view()));
}

CefRefPtr<ui_browser> browser_of(WebKitWebView* view) {
  // Returns null for a view with no browser, so every handler below checks the result before using
  // it.
  auto it = engine.browsers.find(view);
  return it == engine.browsers.end() ? nullptr : it->second;
}

void destroy_browser(CefRefPtr<ui_browser> browser) {
  WebKitWebView* view = browser->view();
  // A browser with no view was already destroyed, so a second close does nothing.
  if (!view) return;
  // The client's handler hears DoClose and then OnBeforeClose while the view still exists.
  if (auto life_span = browser->client() ? browser->client()->GetLifeSpanHandler() : nullptr) {
    life_span->DoClose(browser);
    life_span->OnBeforeClose(browser);
  }
  // Unregistered and its view cleared before the widgets go: from here on browser_of no longer
  // finds it, and queued tasks skip it.
  engine.browsers.erase(view);
  browser->view_gone();
  auto host = browser->host();
  // Only what place_view created is destroyed: the browser's own window, the off-screen window
  // holding the view, or else the view itself.
  if (host->owns_window) DestroyWindow(host->window);
  else if (host->offscreen) gtk_widget_destroy(host->offscreen);
  else gtk_widget_destroy(GTK_WIDGET(view));
}

void ui_host::CloseBrowser(bool) {
  CefRefPtr<ui_browser> browser = browser_;
  // Posted even when already on the GUI thread, so the teardown never runs inside the caller's
  // stack.
  win::post_to_gui_thread([browser] { destroy_browser(browser); });
}

// ---- signals of the view ----

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(view);
  if (!browser) return FALSE;
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Frame reports are handled here and never reach the client. "&s" borrows the strings from the
  // message's parameters, which stay alive while frame_ready copies them.
  if (g_str_equal(name, frame_message)) {
    guint64 id = 0;
    gboolean main = FALSE;
    const char *url = nullptr, *origin = nullptr;
    g_variant_get(parameters, "(tb&s&s)", &id, &main, &url, &origin);
    browser->frame_ready(id, main, url, origin);
    return TRUE;
  }
  // Any other message becomes a process message from the renderer, its argument list rebuilt from
  // the parameters; returning TRUE marks the message as handled.
  CefRefPtr<CefProcessMessage> process_message = CefProcessMessage::Create(name);
  from_variant(parameters, *process_message->GetArgumentList());
  if (browser->client()) browser->client()->OnProcessMessageReceived(browser, PID_RENDERER, process_message);
  return TRUE;
}

int main_resource_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  // Returns 0 when the main resource or its response is missing.
  if (!response) return 0;
  const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
  // Local files load without HTTP; the engine reports them as a success.
  const char* uri = webkit_uri_response_get_uri(response);
  return status == 0 && uri && g_str_has_prefix(uri, "file:") ? 200 : status;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(view);
  // Only the finished stage of a load is reported; the other stages are ignored.
  if (event != WEBKIT_LOAD_FINISHED || !browser || !browser->client()) return;
  if (auto load = browser->client()->GetLoadHandler()) load->OnLoadEnd(browser, browser->GetMainFrame(), main_resource_status(view));
}

// The engine's error codes for the failures pages meet.
int error_code_of(const GError* error) {
  // Cancelled network loads and policy refusals both give ERR_ABORTED; a refused connection, a
  // resolver failure and a timeout each return their own fixed code, and anything else gives
  // ERR_FAILED.
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return ERR_ABORTED;
  if (error->domain == WEBKIT_POLICY_ERROR) return ERR_ABORTED;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CONNECTION_REFUSED) return -102;
  if (error->domain == G_RESOLVER_ERROR) return -105;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) return -118;
  return ERR_FAILED;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(view);
  if (browser && browser->client())
    if (auto load = browser->client()->GetLoadHandler())
      load->OnLoadError(browser, browser->GetMainFrame(), error_code_of(error), error->message, uri ? uri : "");
  // Returning FALSE lets WebKit's own handling of the failure run after the client has been told.
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(view);
  if (!browser || !browser->client()) return FALSE;
  // A response whose MIME type the view cannot show becomes a download; every other response goes
  // ahead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Decision types other than navigation and response keep WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool back_forward = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  // Back and forward moves are flagged as such; every other navigation is reported as a link.
  CefRefPtr<CefRequest> request = CefRequest::Create(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                                     back_forward ? TT_FORWARD_BACK_FLAG : TT_LINK);
  auto handler = browser->client()->GetRequestHandler();
  // OnBeforeResourceLoad is asked only when OnBeforeBrowse lets the navigation go on; either
  // refusal ignores the decision.
  if (handler && (handler->OnBeforeBrowse(browser, browser->GetMainFrame(), request, webkit_navigation_action_is_redirect(action)) ||
                  handler->OnBeforeResourceLoad(browser, browser->GetMainFrame(), request, nullptr) == RV_CANCEL)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A key reaches the view's handler first, and once more through its window when the page
// did not take it: the second delivery of the same event is skipped.
gboolean on_key(WebKitWebView* view, GdkEventKey* event, gpointer) {
  // The last event and the key table are static, shared by all views. The same event seen again,
  // with the same time, key code and type, returns FALSE at once, as the comment above describes.
  static guint32 last_time = 0;
  static guint16 last_code = 0;
  static GdkEventType last_type = GDK_NOTHING;
  static bool down[256] = {};
  if (event->time == last_time && event->hardware_keycode == last_code && event->type == last_type) return FALSE;
  last_time = event->time;
  last_code = event->hardware_keycode;
  last_type = event->type;
  // was_down is read before the table is updated, so a press of a key already down is told apart
  // from the first press; the table is updated even when no browser or handler is found.
  const bool was_down = down[event->hardware_keycode & 0xFF];
  down[event->hardware_keycode & 0xFF] = event->type == GDK_KEY_PRESS;

  CefRefPtr<ui_browser> browser = browser_of(view);
  auto keyboard = browser && browser->client() ? browser->client()->GetKeyboardHandler() : nullptr;
  if (!keyboard) return FALSE;
  // Each message derived from the key goes to OnPreKeyEvent in turn; the first one the handler
  // takes ends the loop, and returning TRUE stops the event from reaching the page.
  for (const auto& message : win::key_messages_of(*event, was_down)) {
    MSG msg;
    msg.hwnd = browser->host()->window;
    msg.message = message.message;
    msg.wParam = message.wparam;
    msg.lParam = message.lparam;
    msg.time = event->time;
    CefKeyEvent key;
    key.type = event->type == GDK_KEY_PRESS ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    key.windows_key_code = win::virtual_key_of(event->keyval);
    key.native_key_code = event->hardware_keycode;
    if (keyboard->OnPreKeyEvent(browser, key, &msg, nullptr)) return TRUE;
  }
  return FALSE;
}

CefRefPtr<ui_browser> make_browser(WebKitWebView* view, const CefWindowInfo& window_info, CefRefPtr<CefClient> client);

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  CefRefPtr<ui_browser> opener = browser_of(view);
  // Returning null refuses the new window.
  if (!opener || !opener->client()) return nullptr;
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* frame_name = webkit_navigation_action_get_frame_name(action);
  CefWindowInfo window_info;
  // The handler starts from an 800×600 window and may change the window information and the
  // client, which are passed by reference; a true result cancels the popup.
  window_info.width = 800;
  window_info.height = 600;
  CefRefPtr<CefClient> client = opener->client();
  CefBrowserSettings settings;
  bool no_javascript_access = false;
  auto life_span = client->GetLifeSpanHandler();
  if (life_span && life_span->OnBeforePopup(opener, opener->GetMainFrame(), url ? url : "", frame_name ? frame_name : "",
                                            webkit_navigation_action_is_user_gesture(action), window_info, client, settings,
                                            &no_javascript_access))
    return nullptr;
  // The popup's view is related to the opener's, as WebKit requires for the view this signal
  // returns, and is registered as a browser before being handed back.
  WebKitWebView* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  make_browser(popup, window_info, client);
  return GTK_WIDGET(popup);
}

// ---- downloads ----

class download_item : public CefDownloadItem, public CefBeforeDownloadCallback, public CefDownloadItemCallback {
 public:
  // The item holds its own reference on the download for as long as it lives.
  explicit download_item(WebKitDownload* download) : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {}
  ~download_item() override { g_object_unref(download_); }

  bool IsComplete() override { return complete; }
  bool IsCanceled() override { return canceled; }
  CefString GetFullPath() override {
    const char* uri = webkit_download_get_destination(download_);
    // The destination is a URI; the path is empty while no destination is set or when the URI does
    // not convert.
    char* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    CefString result(path ? path : "");
    g_free(path);
    return result;
  }
  CefString GetSuggestedFileName() override { return suggested; }
  void Cancel() override { webkit_download_cancel(download_); }

  // With show_dialog the user picks the place in a save dialog proposing path.
  void Continue(const CefString& download_path, bool show_dialog) override {
    // An empty path, or a dialog the user cancelled, cancels the download; a non-empty path is
    // turned into a file URI and set as the destination.
    std::string path = download_path;
    if (show_dialog) path = ask_for_path(path);
    if (path.empty()) {
      webkit_download_cancel(download_);
      return;
    }
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) webkit_download_set_destination(download_, uri);
    g_free(uri);
  }

  std::string suggested;
  bool complete = false;
  bool canceled = false;

 private:
  std::string ask_for_path(const std::string& proposed) {
    // The dialog is modal: gtk_dialog_run blocks until the user answers, and the answer is an
    // empty string unless they accept.
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // A proposed path is split into its folder and its file name; with no proposal only the
    // suggested name is filled in.
    if (!proposed.empty()) {
      const std::filesystem::path place(proposed);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), place.parent_path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), place.filename().c_str());
    } else {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    }
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      chosen = file ? file : "";
      g_free(file);
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  WebKitDownload* download_;
};

CefRefPtr<CefDownloadHandler> download_handler_of(CefRefPtr<ui_browser> browser) {
  return browser && browser->client() ? browser->client()->GetDownloadHandler() : nullptr;
}

// One download and the browser that started it.
struct download_watch {
  CefRefPtr<ui_browser> browser;
  CefRefPtr<download_item> item;
};

gboolean on_decide_destination(WebKitDownload*, gchar* suggested_name, download_watch* watch) {
  // Stored before the handler runs, so GetSuggestedFileName already returns it; the item serves as
  // both the download and its callback. Returning TRUE tells WebKit this handler takes care of the
  // destination.
  watch->item->suggested = suggested_name ? suggested_name : "";
  if (auto handler = download_handler_of(watch->browser))
    handler->OnBeforeDownload(watch->browser, watch->item, watch->item->suggested, watch->item);
  return TRUE;
}

void report_download(download_watch* watch) {
  if (auto handler = download_handler_of(watch->browser)) handler->OnDownloadUpdated(watch->browser, watch->item, watch->item);
}

void on_download_finished(WebKitDownload*, download_watch* watch) {
  // A failed download still ends with finished, and the canceled flag keeps it from being reported
  // as complete.
  if (!watch->item->canceled) {
    watch->item->complete = true;
    report_download(watch);
  }
}

void on_download_failed(WebKitDownload*, GError*, download_watch* watch) {
  watch->item->canceled = true;
  report_download(watch);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(webkit_download_get_web_view(download));
  // Downloads of browsers without a client or a download handler get no watch and no callbacks.
  if (!download_handler_of(browser)) return;
  auto* watch = new download_watch{browser, new download_item(download)};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  // The watch is freed with the closure of the finished handler, so it outlives the other two
  // handlers' calls.
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), watch,
                        [](gpointer data, GClosure*) { delete static_cast<download_watch*>(data); }, G_CONNECT_DEFAULT);
}

// ---- browsers ----

void register_window_class() {
  // Registration happens once per process; the static initialiser runs on first use only.
  static const bool registered = [] {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = browser_window_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

// Puts the view where the window information says: a child window of the parent, a
// top-level window of its own, or (windowless) an off-screen window drawing for the parent.
void place_view(ui_host& host, WebKitWebView* view, const CefWindowInfo& info) {
  // Windowless: the parent window stays the host's window, and the view lives in a GTK off-screen
  // window sized to the request; a width or height of 0 or less becomes 800 or 600.
  if (info.windowless_rendering_enabled) {
    host.windowless = true;
    host.window = info.parent_window;
    host.offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(host.offscreen), info.width > 0 ? info.width : 800, info.height > 0 ? info.height : 600);
    gtk_container_add(GTK_CONTAINER(host.offscreen), GTK_WIDGET(view));
    gtk_widget_show_all(host.offscreen);
    return;
  }
  register_window_class();
  // A child window needs both a parent and WS_CHILD in the requested style; anything else becomes
  // a visible top-level window with the standard frame style.
  const bool child = info.parent_window && (info.style & WS_CHILD);
  const DWORD style = child ? static_cast<DWORD>(info.style) : (WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const std::wstring title(info.window_name.ToString().begin(), info.window_name.ToString().end());
  host.window = CreateWindowExW(0, browser_window_class, title.c_str(), style, info.x, info.y,
                                info.width > 0 ? info.width : 800, info.height > 0 ? info.height : 600,
                                info.parent_window, nullptr, nullptr, nullptr);
  host.owns_window = true;
  win::host_widget(host.window, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

CefRefPtr<ui_browser> make_browser(WebKitWebView* view, const CefWindowInfo& window_info, CefRefPtr<CefClient> client) {
  // Registered in browsers before any signal is connected, so every handler finds the browser from
  // its first signal.
  CefRefPtr<ui_browser> browser = new ui_browser(engine.next_browser_id++, view, client);
  engine.browsers[view] = browser;
  if (engine.inspector) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), nullptr);
  // The view asking to close goes through the same teardown as CloseBrowser, but at once.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     if (auto browser = browser_of(closing)) destroy_browser(browser);
                   }), nullptr);
  place_view(*browser->host(), view, window_info);
  // Reported before the page can send anything: the report is queued ahead of the load.
  win::post_to_gui_thread([browser] {
    if (auto life_span = browser->client() ? browser->client()->GetLifeSpanHandler() : nullptr)
      life_span->OnAfterCreated(browser);
  });
  return browser;
}

}  // namespace

WebKitWebView* web_view_of(CefRefPtr<CefBrowser> browser) {
  // Returns null for a browser of any other kind.
  auto* ui = dynamic_cast<ui_browser*>(browser.get());
  return ui ? ui->view() : nullptr;
}

}  // namespace cef_webkit

using namespace cef_webkit;

bool CefPostTask(CefThreadId, CefRefPtr<CefTask> task) {
  // The thread id is ignored: every task runs on the GUI thread.
  return win::post_to_gui_thread([task] { task->Execute(); });
}

// Every thread but the renderer is taken to be the GUI thread, so the answer is true only there.
bool CefCurrentlyOn(CefThreadId thread) { return thread != TID_RENDERER && win::on_gui_thread(); }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings&, CefRefPtr<CefRequestContext>) {
  // Fails before CefInitialize has made the context.
  if (!engine.context) return false;
  bool created = false;
  // The lambda writes created by reference, which is read only after run_on_gui_thread returns.
  win::run_on_gui_thread([&] {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context, nullptr));
    make_browser(view, window_info, client);
    webkit_web_view_load_uri(view, url.c_str());
    created = true;
  });
  return created;
}

// Returns -1, which CEF callers take to mean the browser process, so they go on to CefInitialize.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> app, void*) {
  // Fails when already initialised or when the GUI thread has not been set up.
  if (engine.context || !win::gui_thread_initialised()) return false;
  engine.app = app;
  if (app) app->OnBeforeCommandLineProcessing("", CefCommandLine::CreateCommandLine());
  // The inspector server's address is set in the environment before the context exists, and
  // cleared otherwise, so the processes the context starts see only the current setting.
  engine.inspector = settings.remote_debugging_port > 0;
  if (engine.inspector) {
    const std::string address = "127.0.0.1:" + std::to_string(settings.remote_debugging_port);
    setenv("WEBKIT_INSPECTOR_SERVER", address.c_str(), 1);
  } else {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  // An ephemeral context keeps no data on disk between runs.
  engine.context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_web_extensions_directory(engine.context, extension_directory(settings).c_str());
  g_signal_connect(engine.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  // OnContextInitialized comes only after the context and its download handler are ready.
  if (app)
    if (auto handler = app->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefShutdown() {
  while (!engine.browsers.empty()) destroy_browser(engine.browsers.begin()->second);
  if (engine.context) g_object_unref(engine.context);
  // Resetting the state also sets next_browser_id back to 1.
  engine = engine_state();
}

// Scripts run in the web processes only; the UI process makes no script values.
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString&, CefRefPtr<CefV8Handler>) { return nullptr; }

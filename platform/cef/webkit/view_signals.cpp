#include "platform/cef/webkit/view_signals.h"

#include "platform/cef/cef_request.h"
#include "platform/cef/webkit/engine.h"
#include "platform/cef/webkit/keys.h"
#include "platform/cef/webkit/placement.h"
#include "platform/cef/webkit/wire.h"

namespace cef_webkit {
namespace {

guint64 frame_id_in(GVariant* parameters) {
  guint64 id = 0;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) g_variant_get(parameters, "(t)", &id);
  return id;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, ui_browser* browser) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_str_equal(name, frame_message)) {
    guint64 id = 0;
    gboolean main = FALSE;
    const char *url = nullptr, *origin = nullptr;
    g_variant_get(parameters, "(tb&s&s)", &id, &main, &url, &origin);
    browser->frame_ready(id, main, url, origin);
    return TRUE;
  }
  if (g_str_equal(name, frame_gone_message)) {
    browser->frame_gone(frame_id_in(parameters));
    return TRUE;
  }
  if (g_str_equal(name, opener_message)) {
    browser->set_opener(frame_id_in(parameters));
    return TRUE;
  }
  if (g_str_equal(name, process_message)) {
    gint32 process = 0;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(i)"))) g_variant_get(parameters, "(i)", &process);
    if (process > 0)
      if (auto handle = open_web_process(process)) browser->web_process_started(std::move(handle));
    return TRUE;
  }
  CefRefPtr<CefProcessMessage> process_message = CefProcessMessage::Create(name);
  from_variant(parameters, *process_message->GetArgumentList());
  if (browser->client()) browser->client()->OnProcessMessageReceived(browser, PID_RENDERER, process_message);
  return TRUE;
}

// The main frame's URL, kept for readers on any thread.
void on_uri_changed(WebKitWebView* view, GParamSpec*, ui_browser* browser) {
  const char* uri = webkit_web_view_get_uri(view);
  browser->main_frame()->set_url(uri ? uri : "");
}

// A top-level window the browser made without a title shows its page's title, as it changes.
// A windowless browser's window is its parent's, never renamed.
void on_title_changed(WebKitWebView* view, GParamSpec*, ui_browser* browser) {
  ui_host& host = *browser->host();
  if (!host.owns_window || (GetWindowLongW(host.window, GWL_STYLE) & WS_CHILD)) return;
  if (!host.titled_by_page && GetWindowTextLengthW(host.window) > 0) return;
  const char* title = webkit_web_view_get_title(view);
  gunichar* wide = g_utf8_to_ucs4(title ? title : "", -1, nullptr, nullptr, nullptr);
  if (!wide) return;
  host.titled_by_page = true;
  SetWindowTextW(host.window, reinterpret_cast<const wchar_t*>(wide));
  g_free(wide);
}

int main_resource_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (!response) return 0;
  const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
  // Local files load without HTTP; the engine reports them as a success.
  const char* uri = webkit_uri_response_get_uri(response);
  return status == 0 && uri && g_str_has_prefix(uri, "file:") ? 200 : status;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, ui_browser* browser) {
  if (event == WEBKIT_LOAD_FINISHED) browser->load_finished();
  auto load = browser->client() ? browser->client()->GetLoadHandler() : nullptr;
  if (!load) return;
  if (event == WEBKIT_LOAD_STARTED) load->OnLoadStart(browser, browser->GetMainFrame());
  else if (event == WEBKIT_LOAD_FINISHED) load->OnLoadEnd(browser, browser->GetMainFrame(), main_resource_status(view));
}

// A navigation to a scheme the engine cannot load (a game link such as "h5game://gid=1").
bool unknown_scheme(const GError* error) {
  return error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI;
}

// The engine's error codes for the failures pages meet.
int error_code_of(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return ERR_ABORTED;
  if (unknown_scheme(error)) return ERR_UNKNOWN_URL_SCHEME;
  if (error->domain == WEBKIT_POLICY_ERROR) return ERR_ABORTED;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CONNECTION_REFUSED) return -102;
  if (error->domain == G_RESOLVER_ERROR) return -105;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) return -118;
  return ERR_FAILED;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, ui_browser* browser) {
  if (browser->client())
    if (auto load = browser->client()->GetLoadHandler())
      load->OnLoadError(browser, browser->GetMainFrame(), error_code_of(error), error->message, uri ? uri : "");
  // The page that asked for an unknown scheme stays, as no load began; other failures show the
  // engine's error page.
  return unknown_scheme(error);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, ui_browser* browser) {
  if (!browser->client()) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool back_forward = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  CefRefPtr<CefRequest> request = CefRequest::Create(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                                     back_forward ? TT_FORWARD_BACK_FLAG : TT_LINK);
  auto handler = browser->client()->GetRequestHandler();
  if (handler && (handler->OnBeforeBrowse(browser, browser->GetMainFrame(), request, webkit_navigation_action_is_redirect(action)) ||
                  handler->OnBeforeResourceLoad(browser, browser->GetMainFrame(), request, nullptr) == RV_CANCEL)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// How the page asked for the window: a middle click or Ctrl+click opens a background tab, another
// click on a link a foreground tab, a script a pop-up.
cef_window_open_disposition_t disposition_of(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return WOD_NEW_POPUP;
  const bool background = webkit_navigation_action_get_mouse_button(action) == 2 ||
                          (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK);
  return background ? WOD_NEW_BACKGROUND_TAB : WOD_NEW_FOREGROUND_TAB;
}

// The engine knows the size and place the page asked for once the pop-up's view exists.
void on_ready_to_show(WebKitWebView* popup, gpointer) {
  if (ui_browser* browser = browser_of(popup)) place_popup(*browser, popup);
}

// A new window: the client decides, for the frame that asked, whether it opens as a browser of its own.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, ui_browser* opener) {
  if (!opener->client()) return nullptr;
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* frame_name = webkit_navigation_action_get_frame_name(action);
  CefWindowInfo window_info;
  window_info.width = 800;
  window_info.height = 600;
  CefRefPtr<CefClient> client = opener->client();
  CefBrowserSettings settings;
  bool no_javascript_access = false;
  auto life_span = client->GetLifeSpanHandler();
  if (life_span && life_span->OnBeforePopup(opener, opener->opener_frame(), url ? url : "", frame_name ? frame_name : "",
                                            disposition_of(action), webkit_navigation_action_is_user_gesture(action), window_info, client, settings,
                                            &no_javascript_access))
    return nullptr;
  WebKitWebView* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  make_browser(popup, window_info, settings, client);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
  return GTK_WIDGET(popup);
}

// Loads the page again; one that ended before its first load committed has nothing to reload, and
// its address is loaded instead.
void load_again(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)) && uri && *uri)
    webkit_web_view_load_uri(view, uri);
  else
    webkit_web_view_reload(view);
}

// A page whose web process ended (killed, crashed, out of memory, or before it started) would stay
// blank: it is loaded again, once; when its process ends again before that load finished, it is left and logged.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, ui_browser* browser) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "ended";
  const char* uri = webkit_web_view_get_uri(view);
  if (!browser->reload_after_process_end()) {
    g_log(log_domain, G_LOG_LEVEL_WARNING, "web process of page %s %s again before the page loaded: not reloaded",
          uri ? uri : "", why);
    return;
  }
  g_log(log_domain, G_LOG_LEVEL_WARNING, "web process of page %s %s: page reloaded", uri ? uri : "", why);
  load_again(view);
}

void on_close(WebKitWebView*, ui_browser* browser) { destroy_browser(browser); }

// The view went with its window, whatever took the window down: the browser closes with it.
void on_destroy(WebKitWebView*, ui_browser* browser) {
  CefRefPtr<ui_browser> closing = browser;
  forget_browser(closing);
  closing->drop_client();
}

}  // namespace

void connect_view_signals(WebKitWebView* view, ui_browser* browser) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), browser);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), browser);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), browser);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), browser);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), browser);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), browser);
  g_signal_connect(view, "create", G_CALLBACK(on_create), browser);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), browser);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), browser);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), browser);
  g_signal_connect(view, "close", G_CALLBACK(on_close), browser);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), browser);
}

void disconnect_view_signals(WebKitWebView* view, ui_browser* browser) { g_signal_handlers_disconnect_by_data(view, browser); }

}  // namespace cef_webkit

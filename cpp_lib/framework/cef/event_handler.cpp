/*
 * Browser-side engine handler. Page calls arrive as process messages, are dropped during quit or
 * from an origin outside the trusted list, and are otherwise run through the function registry on
 * the UI thread, the reply going back as a script call in the calling frame. Browsers are filed by
 * name in a locked map, filled when created or when a page registers itself and emptied on close;
 * most public methods find a browser by that name. A UI-thread map of host windows and a thread
 * mouse hook route mouse messages to top-level windows. Drawing callbacks go to every registered
 * render delegate, over a copy of the list taken under its lock.
 */
#include "cpp_lib/framework/cef/event_handler.h"

#include <algorithm>
#include <exception>
#include <map>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/cursor.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/mouse.h"
#include "platform/win/core/shell_folders.h"

namespace zorvik::cef {

namespace {

std::string read_web_setting(const wchar_t* key) {
  // A missing key reads as "off".
  return sys_util::read_config_ini(L"web", key, L"off");
}

// A URL as shown in log lines: data URLs of pages are cut to their first 260 bytes.
std::string shown_url(const std::string& url) {
  if (url.find("data:text/html") != std::string::npos) return url.substr(0, 260);
  return url;
}

// Host window of every open browser, true for windowless ones; UI thread only.
std::map<HWND, bool> windowless_hosts;
HHOOK mouse_hook = nullptr;

// Passes each mouse message of the UI thread's windows on to the top-level window above it,
// with the cursor's screen position, unless that window hosts a windowless browser. A top-level
// window that answers non-zero keeps the message from the browser (a move that drags the window
// is no text selection).
LRESULT mouse_hook_proc(int code, WPARAM message, LPARAM info_param) {
  // A negative code must go straight to the next hook, as Windows requires.
  if (code >= 0) {
    const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(info_param);
    HWND top = get_top_level_hwnd(info->hwnd);
    auto host = windowless_hosts.find(top);
    if ((host == windowless_hosts.end() || !host->second) &&
        SendMessageW(top, static_cast<UINT>(message), 0, win::pack_point_lparam(info->pt.x, info->pt.y)) != 0)
      return 1;
  }
  return CallNextHookEx(mouse_hook, code, message, info_param);
}

// Messages from pages arrive on the UI thread: they are handled at once, in their order.
template <class Task>
void run_on_ui_thread(Task&& task) {
  // On the UI thread the task runs at once, before returning; elsewhere it is posted and runs in
  // the UI queue's order.
  if (CefCurrentlyOn(TID_UI)) task();
  else CefPostTask(TID_UI, new post_task_t(std::function<void()>(std::forward<Task>(task))));
}

}  // namespace

HWND get_top_level_hwnd(HWND window) {
  // Climbs GetParent until it returns null; a window without a parent is returned as it is.
  for (HWND parent = GetParent(window); parent; parent = GetParent(window)) window = parent;
  return window;
}

std::string origin_of_url(const std::string& url) {
  if (url.rfind("file:", 0) == 0) return "file://";
  const size_t scheme_end = url.find("://");
  // No "://" (as in "about:blank") or nothing before it gives the empty origin, which is never
  // trusted.
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  const size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, host_end);
  for (size_t i = 0; i < scheme_end; ++i) origin[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(origin[i])));
  return origin;
}

// The debug setting is read once here; F12 later checks this copy.
event_handler_t::event_handler_t(const log_t& log, function_registry_t* functions)
    : log(log), functions(functions), debug(read_web_setting(L"debug")) {}

// ---- page calls ----

bool event_handler_t::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                               CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const std::string name = message->GetName();
  if (name == visit_dom_msg) {
    // Missing arguments read as empty; a callback name with no visitor filed is ignored.
    const std::string callback_name = args->GetSize() >= 1 ? args->GetString(0).ToString() : std::string();
    const std::string text = args->GetSize() >= 2 ? args->GetString(1).ToString() : std::string();
    run_on_ui_thread([this, callback_name, text] {
      std::lock_guard lock(dom_visitors.mutex);
      auto it = dom_visitors.data.find(callback_name);
      if (it != dom_visitors.data.end() && it->second) it->second(text);
    });
    return true;
  }
  // Any other name returns false: the message was not handled here.
  if (name == js_call_cpp_msg) return dispatch_page_call(browser, args);
  return false;
}

bool event_handler_t::dispatch_page_call(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args) {
  if (win::quit_under_way()) {
    // True marks the message handled; exchange logs the warning only on the first call dropped.
    if (!told_page_calls_refused_.exchange(true) && log) log("warning: the quit has begun: page calls are dropped");
    return true;
  }
  js_call_task_t call;
  // Slots as js_handler_t packs them: browser, frame, function name, parameter, callback name.
  call.browser_id = args->GetInt(0);
  call.frame_id = args->GetInt(1);
  call.function_name = args->GetString(2);
  call.param = args->GetString(3);
  call.callback_name = args->GetString(4);

  CefRefPtr<CefFrame> frame = browser->GetFrame(static_cast<int64_t>(call.frame_id));
  // With the frame gone, the origin is empty and the call is refused.
  const std::string origin = frame ? frame->GetSecurityOrigin().ToString() : std::string();
  if (!is_trusted_origin(origin)) {
    if (log) log("warning: page call from untrusted origin dropped[origin=" + origin + "][func=" + call.function_name + "]");
    return true;
  }

  if (call.function_name == register_browser_name) {
    // The calling browser is filed under the parameter text as its name.
    browsers.set(call.param, browser);
    return true;
  }
  if (call.function_name == ui_int_function) {
    const std::string browser_name = name_of(browser);
    HWND top = get_top_level_hwnd(browser->GetHost()->GetWindowHandle());
    // Runs on the calling thread, not posted, with the browser's top-level window and filed name.
    if (on_ui_init) on_ui_init(top, browser_name, call.param);
    return true;
  }
  call.browser = browser;
  call.handler = this;
  // The task holds a raw pointer to this handler, which must outlive every posted call.
  run_on_ui_thread([call = std::move(call)]() mutable { call.run(); });
  return true;
}

void js_call_task_t::run() {
  // The entry comes back by value, so the call uses its own copy even if the registry changes
  // meanwhile; a name never registered is ignored.
  std::optional<registered_function_t> function = handler->functions->find(function_name);
  if (!function || !function->function) return;

  std::string result;
  try {
    // A throwing function is logged and the page gets no callback.
    result = function->function(param);
  } catch (const std::exception& e) {
    if (handler->log) handler->log("error: page function " + function_name + " threw: " + e.what());
    return;
  } catch (...) {
    if (handler->log) handler->log("error: page function " + function_name + " threw an unknown exception");
    return;
  }

  CefRefPtr<CefFrame> frame = browser->GetFrame(static_cast<int64_t>(frame_id));
  // The callback runs only when named and while the frame still exists.
  if (!callback_name.empty() && frame) frame->ExecuteJavaScript(js_call_code(callback_name, result), frame->GetURL(), 0);

  // app_log calls leave no trace line; the secrets flags mask the parameter or the reply.
  if (function_name != "app_log" && handler->log) {
    const std::string shown_param = function->secrets.parameter ? logger::masked(param) : param;
    const std::string shown_result = function->secrets.result ? logger::masked(result) : result;
    handler->log("ExcuteCpp:cpp_func_name[" + function_name + "]param_from_js[" + shown_param +
                 "]js_call_back_func[" + callback_name + "]call_back_param[" + shown_result + "]");
  }
}

void event_handler_t::set_trusted_origins(std::vector<std::string> origins) {
  std::lock_guard lock(trusted_origins_.mutex);
  // Replaces the whole list.
  trusted_origins_.data = std::move(origins);
}

bool event_handler_t::is_trusted_origin(const std::string& origin) {
  if (origin.empty()) return false;
  std::lock_guard lock(trusted_origins_.mutex);
  for (const auto& trusted : trusted_origins_.data)
    if (trusted == origin) return true;
  return false;
}

bool event_handler_t::has_trusted_main_frame(const std::string& name) {
  CefRefPtr<CefBrowser> browser = get_browser(name);
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  // True only when the name is filed, its browser has a main frame and that frame's origin is
  // trusted.
  return frame && is_trusted_origin(frame->GetSecurityOrigin().ToString());
}

std::string event_handler_t::name_of(CefRefPtr<CefBrowser> browser) {
  std::string name;
  // Reverse lookup by IsSame; empty when not filed, which cannot be told from the empty name.
  browsers.find_key(name, [&](const CefRefPtr<CefBrowser>& filed) { return filed->IsSame(browser); });
  return name;
}

// ---- life span ----

void event_handler_t::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  std::string name;
  // Callbacks are filed under the identifier predicted for the browser; with none, it is
  // unexpected (a pop-up or DevTools), the counter counts it so later predictions match the
  // engine's numbering, and it is filed under the empty name.
  if (!created_callbacks.invoke(browser->GetIdentifier(), name, browser.get())) {
    if (log) log("未找到browser");
    ++created_browser_count;
  }
  browsers.set(name, browser);
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // Whether the host is windowless decides if the mouse hook forwards its messages.
  windowless_hosts[host->GetWindowHandle()] = host->IsWindowRenderingDisabled();
  // Installed once, for the thread that receives the first OnAfterCreated.
  if (!mouse_hook) mouse_hook = SetWindowsHookExW(WH_MOUSE, mouse_hook_proc, nullptr, GetCurrentThreadId());
}

void event_handler_t::remove_browser(CefRefPtr<CefBrowser> browser) {
  const std::string none = "\x01";  // no name is this text: tells "not filed" from the empty name
  std::string name = none;
  browsers.find_key(name, [&](const CefRefPtr<CefBrowser>& filed) { return filed->IsSame(browser); });
  // The name stayed the marker: the browser was not filed.
  if (name == none) return;
  std::lock_guard lock(browsers.mutex);
  browsers.data.erase(name);
}

bool event_handler_t::DoClose(CefRefPtr<CefBrowser> browser) {
  remove_browser(browser);
  // False lets the close go ahead.
  return false;
}

void event_handler_t::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  remove_browser(browser);
  // Delegates are told after the name is gone, over a copy of their list.
  for (auto& delegate : current_render_delegates()) delegate->browser_closed(browser);
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) windowless_hosts.erase(host->GetWindowHandle());
}

bool event_handler_t::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& target_url,
                                    const CefString&, cef_window_open_disposition_t, bool, CefWindowInfo&, CefRefPtr<CefClient>&,
                                    CefBrowserSettings&, bool*) {
  // Read at each pop-up, so an ini change applies at once; "on" lets the engine open it, any other
  // value loads the target in the same frame and cancels the pop-up.
  wnd_pop = read_web_setting(L"wnd_pop");
  if (wnd_pop == "on") return false;
  frame->LoadURL(target_url);
  return true;
}

// ---- navigation, load, keys, downloads ----

bool event_handler_t::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                     bool) {
  // True cancels the navigation: back and forward moves never take place.
  return (request->GetTransitionType() & TT_FORWARD_BACK_FLAG) != 0;
}

cef_return_value_t event_handler_t::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                         CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback>) {
  // on_before_load can veto any resource by URL; back or forward loads are cancelled too.
  if (on_before_load && !on_before_load(request->GetURL())) return RV_CANCEL;
  if (request->GetTransitionType() & TT_FORWARD_BACK_FLAG) return RV_CANCEL;
  return RV_CONTINUE;
}

void event_handler_t::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) {
  const std::string url = frame->GetURL();
  // Only status 200 fires on_load_complete, so loads without HTTP (status 0) never do.
  if (on_load_complete && http_status_code == 200) on_load_complete(url);
  if (log) log("load end[url=" + shown_url(url) + "]\r\n");
  // A page answered with an HTTP status other than 200 (a busy server's 503) did not load: it is
  // a failed load, loaded again like one. 0 is a load without HTTP (about:blank, data:).
  if (http_status_code != 0 && http_status_code != 200 && frame->IsMain()) {
    OnLoadError(browser, frame, ERR_HTTP_RESPONSE_CODE_FAILURE, "HTTP status " + std::to_string(http_status_code), url);
  }
}

void event_handler_t::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                                  const CefString& error_text, const CefString& failed_url) {
  if (log) log("load error happen!~ [err_code=" + std::to_string(error_code) + "] [url=" + failed_url.ToString() + "]");
  // A sub-frame's failure must not replace the whole page.
  if (error_code == ERR_ABORTED || !frame || !frame->IsMain()) return;
  const std::string name = name_of(browser);
  if (on_load_error) on_load_error(error_code, name, error_text, failed_url);
}

bool event_handler_t::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent&, CefEventHandle os_event, bool*) {
  // No native event (windowless input) leaves the key to the browser.
  if (!os_event) return false;
  HWND top = get_top_level_hwnd(os_event->hwnd);
  if (os_event->message == WM_KEYDOWN) {
    if (os_event->wParam == static_cast<WPARAM>(VK_F5)) {
      if (f5_enabled) browser->Reload();
      // F5 and F12 are always consumed, even when reload or debug is off.
      return true;
    }
    if (os_event->wParam == static_cast<WPARAM>(VK_F12)) {
      if (debug == "on") {
        CefWindowInfo window_info;
        window_info.SetAsPopup(browser->GetHost()->GetWindowHandle(), "DevTools");
        browser->GetHost()->ShowDevTools(window_info, this, CefBrowserSettings(), CefPoint());
      }
      return true;
    }
  }
  // Every other key message is copied to the top-level window and still reaches the browser.
  PostMessageW(top, os_event->message, os_event->wParam, os_event->lParam);
  return false;
}

void event_handler_t::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                       const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
  std::string path;
  wchar_t folder[MAX_PATH] = {};
  // With CSIDL_FLAG_CREATE the Documents folder is created if missing; on failure the path stays
  // empty.
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK)
    path = wstring_to_utf8(folder) + "/" + suggested_name.ToString();
  // The second argument asks the engine to show its save dialog starting at the path.
  callback->Continue(path, true);
}

void event_handler_t::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                        CefRefPtr<CefDownloadItemCallback>) {
  if (item->IsComplete() && log) log("File \"" + item->GetFullPath().ToString() + "\" downloaded successfully.");
}

// ---- drawing fan-out ----

std::vector<CefRefPtr<render_handler_delegate>> event_handler_t::current_render_delegates() {
  std::lock_guard lock(render_delegates.mutex);
  // A copy, so delegates run without the lock and may add or remove delegates.
  return render_delegates.data;
}

bool event_handler_t::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  bool answered = false;
  // |= asks every delegate; true when any answered, and a later answer overwrites an earlier rect.
  for (auto& delegate : current_render_delegates()) answered |= delegate->GetRootScreenRect(browser, rect);
  return answered;
}

bool event_handler_t::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  bool answered = false;
  for (auto& delegate : current_render_delegates()) answered |= delegate->GetViewRect(browser, rect);
  return answered;
}

bool event_handler_t::GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x,
                                     int& screen_y) {
  bool answered = false;
  for (auto& delegate : current_render_delegates())
    answered |= delegate->GetScreenPoint(browser, view_x, view_y, screen_x, screen_y);
  return answered;
}

void event_handler_t::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                              const std::vector<CefRect>& dirty, const void* buffer, int width, int height) {
  for (auto& delegate : current_render_delegates()) delegate->OnPaint(browser, type, dirty, buffer, width, height);
}

void event_handler_t::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                     const CefCursorInfo& info) {
  for (auto& delegate : current_render_delegates()) delegate->OnCursorChange(browser, cursor, type, info);
  // The cursor is set after every delegate has seen it.
  SetCursor(cursor);
}

void event_handler_t::add_render_delegate(CefRefPtr<render_handler_delegate> delegate) {
  std::lock_guard lock(render_delegates.mutex);
  render_delegates.data.push_back(delegate);
}

void event_handler_t::remove_render_delegate(render_handler_delegate* delegate) {
  CefRefPtr<render_handler_delegate> removed;  // let go after unlocking: it may be the last reference
  std::lock_guard lock(render_delegates.mutex);
  auto& data = render_delegates.data;
  auto held = std::find_if(data.begin(), data.end(), [delegate](const auto& d) { return d.get() == delegate; });
  if (held == data.end()) return;
  removed = *held;
  data.erase(held);
}

// ---- named browsers ----

CefRefPtr<CefBrowser> event_handler_t::get_browser(const std::string& name) {
  // nullptr when nothing is filed under the name.
  return browsers.find(name).value_or(nullptr);
}

template <class Fn>
void event_handler_t::with_host(const std::string& name, Fn&& fn) {
  if (CefRefPtr<CefBrowser> browser = get_browser(name)) fn(browser->GetHost());
}

void event_handler_t::load_url(const std::string& name, const std::string& url) {
  if (CefRefPtr<CefBrowser> browser = get_browser(name)) browser->GetMainFrame()->LoadURL(url);
  // The line is logged even when no browser has the name.
  if (log) log("browser[=" + name + "] naviget to [" + shown_url(url) + "]");
}

void event_handler_t::close_browser(const std::string& name) {
  CefRefPtr<CefBrowser> browser = get_browser(name);
  if (!browser) return;
  {
    // The name is dropped before the close starts, so lookups stop finding it and the later
    // DoClose and OnBeforeClose find nothing to remove.
    std::lock_guard lock(browsers.mutex);
    browsers.data.erase(name);
  }
  // true forces the close without asking the page.
  browser->GetHost()->CloseBrowser(true);
}

void event_handler_t::notify_resized(const std::string& name) {
  with_host(name, [](CefRefPtr<CefBrowserHost> host) { host->WasResized(); });
}

void event_handler_t::resize_browser(const std::string& name, const RECT& rect) {
  with_host(name, [&](CefRefPtr<CefBrowserHost> host) {
    // Moves the host window to 0,0 with the rect's size and no repaint: {100,50,900,650} gives
    // 800×600.
    MoveWindow(host->GetWindowHandle(), 0, 0, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    host->WasResized();
  });
}

void event_handler_t::fit_browser_to_rect(const std::string& name, const RECT& rect) { resize_browser(name, rect); }

void event_handler_t::show_browser(const std::string& name) {
  with_host(name, [](CefRefPtr<CefBrowserHost> host) {
    // Shows the window, then tells the engine it is visible and sized.
    ShowWindow(host->GetWindowHandle(), SW_SHOW);
    host->WasHidden(false);
    host->WasResized();
  });
}

HWND event_handler_t::get_browser_hwnd(const std::string& name) {
  CefRefPtr<CefBrowser> browser = get_browser(name);
  // nullptr when nothing is filed under the name.
  return browser ? browser->GetHost()->GetWindowHandle() : nullptr;
}

}  // namespace zorvik::cef

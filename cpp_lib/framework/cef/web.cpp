/*
 * Implements the shell. Its state sits behind an atomically swapped shared_ptr: each method loads
 * its own copy and answers false or empty once release_state has stored null. The three
 * browser-creation methods differ only in window info and settings, and all of them go through
 * request_browser. request_browser files the on_created callback under the browser id it predicts,
 * files any render delegate, and takes both back if the engine refuses. initialize hands the
 * state's app object to the engine as its application.
 */
#include "cpp_lib/framework/cef/web.h"

#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/web_impl.h"

namespace zorvik::cef {

namespace {

constexpr unsigned long child_browser_style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP;

// Files on_created under the identifier the engine will give the next browser, files the
// render delegate, and asks for the browser; on refusal (the engine stopped, or the process short
// of descriptors) the filings and the count are taken back.
bool request_browser(event_handler_t& handler, const CefWindowInfo& window_info, const std::string& url,
                     const std::function<std::string(CefBrowser*)>* on_created,
                     const CefBrowserSettings& settings = CefBrowserSettings(),
                     render_handler_delegate* delegate = nullptr) {
  // The delegate is filed before the request so that it is in place when the engine starts calling
  // it; it is removed again below on refusal.
  if (delegate) handler.add_render_delegate(delegate);
  const bool accepted = run_browser_creation([&] {
    int id = 0;
    if (on_created) {
      // The predicted id counts every browser created since start-up, print browsers included.
      // After two created browsers and one print browser, the next id is 3 + 1 = 4.
      id = ++created_browser_count + print_browser_count;
      // The callback is filed before CreateBrowser so that it is already present when the new
      // browser is reported.
      handler.created_callbacks.set(id, *on_created);
    }
    const bool accepted = CefBrowserHost::CreateBrowser(window_info, &handler, url, settings, nullptr);
    // On refusal, both the count and the filing are rolled back, so the next prediction reuses
    // this id. The erase takes the map's own mutex.
    if (!accepted && on_created) {
      --created_browser_count;
      std::lock_guard lock(handler.created_callbacks.mutex);
      handler.created_callbacks.data.erase(id);
    }
    return accepted;
  });
  if (!accepted && delegate) handler.remove_render_delegate(delegate);
  return accepted;
}

}  // namespace

web_t::web_t(const std::function<void(const std::string&)>& log,
             const std::function<void(const std::string&)>& on_load_complete,
             const std::function<bool(const std::string&)>& on_before_load,
             const std::function<void(int, const std::string&, const std::string&, const std::string&)>& on_load_error)
{
  // The handler gets a pointer to the app's function table, so page calls reach what
  // register_function files. impl declares app before handler, so destroying impl releases the
  // handler first.
  auto state = std::make_shared<impl>();
  state->log = log;
  state->app = new app_t();
  state->handler = new event_handler_t(log, &state->app->functions);
  state->handler->on_load_complete = on_load_complete;
  state->handler->on_before_load = on_before_load;
  state->handler->on_load_error = on_load_error;
  pimpl.store(std::move(state));
}

web_t::~web_t() = default;

std::shared_ptr<web_t::impl> impl_of(web_t& web) { return web.pimpl.load(); }

// The state goes with the last operation still using it; its members go in reverse order:
// the event handler, then the application object.
void web_t::release_state() { pimpl.store(nullptr); }

bool web_t::initialize(HINSTANCE instance) {
  auto state = pimpl.load();
  if (!state) return false;
  cef_enable_highdpi_support();
  CefMainArgs args(instance);
  CefSettings settings;
  // The engine runs in one process, without a sandbox, with its own message-loop thread.
  settings.single_process = 1;
  settings.no_sandbox = 1;
  settings.multi_threaded_message_loop = 1;
  // An empty cache path keeps nothing on disk between runs.
  settings.cache_path = "";
  settings.locale = "zh-CN";
  settings.log_severity = LOGSEVERITY_DISABLE;
  // A port of 0 starts no inspector.
  settings.remote_debugging_port = inspector_port();
  settings.accept_language_list = "zh-CN";
  return CefInitialize(args, settings, state->app, nullptr);
}

int web_t::inspector_port() {
  auto state = pimpl.load();
  // The debug flag is read from the handler; a released state also gives 0.
  return state && state->handler->debug == "on" ? 9222 : 0;
}

bool web_t::create_browser(HWND parent, const std::string& url,
                           const std::function<std::string(CefBrowser*)>& on_created, RECT rect) {
  auto state = pimpl.load();
  if (!state) return false;
  CefWindowInfo window_info;
  window_info.SetAsChild(parent, rect);
  // The style set by SetAsChild is replaced, giving a visible child that clips its children and
  // siblings and takes tab focus.
  window_info.style = child_browser_style;
  return request_browser(*state->handler, window_info, url, &on_created);
}

bool web_t::create_osr_browser(HWND parent, const std::string& url,
                               const std::function<std::string(CefBrowser*)>& on_created) {
  auto state = pimpl.load();
  if (!state) return false;
  // Non-null only while create_osr_window is creating a window. Otherwise no callback is filed, no
  // id is consumed and no delegate is passed.
  CefRefPtr<OsrWindow> window = osr_window_registry_t::instance().creating_osr_window();
  CefWindowInfo window_info;
  window_info.SetAsWindowless(parent);
  window_info.transparent_painting_enabled = 1;
  return request_browser(*state->handler, window_info, url, window ? &on_created : nullptr, CefBrowserSettings(),
                         window.get());
}

bool web_t::create_shadow_browser(HWND parent, const std::string& url, shadow_window* window,
                                  const std::function<std::string(CefBrowser*)>& on_created) {
  auto state = pimpl.load();
  if (!state) return false;
  CefWindowInfo window_info;
  window_info.SetAsWindowless(parent);
  window_info.transparent_painting_enabled = 1;
  CefBrowserSettings settings;
  // The shadow browser redraws at shadow_frame_rate (5) frames per second.
  settings.windowless_frame_rate = shadow_frame_rate;
  return request_browser(*state->handler, window_info, url, window ? &on_created : nullptr, settings, window);
}

bool web_t::reload(const std::string& name) {
  CefRefPtr<CefBrowser> browser = get_browser(name);
  // False both when no browser is filed under the name and when the state is released.
  if (!browser) return false;
  browser->Reload();
  return true;
}

void web_t::register_function(const std::string& name, page_function_t function, page_secrets_t secrets) {
  if (auto state = pimpl.load()) state->app->functions.set(name, {std::move(function), secrets});
}

void web_t::set_trusted_origins(std::vector<std::string> origins) {
  if (auto state = pimpl.load()) state->handler->set_trusted_origins(std::move(origins));
}

CefRefPtr<CefBrowser> web_t::get_browser(const std::string& name) {
  auto state = pimpl.load();
  return state ? state->handler->get_browser(name) : nullptr;
}

CefRefPtr<app_t> web_t::app() {
  auto state = pimpl.load();
  return state ? state->app : nullptr;
}

CefRefPtr<event_handler_t> web_t::handler() {
  auto state = pimpl.load();
  return state ? state->handler : nullptr;
}

bool web_t::execute_js(const std::string& name, const std::string& code) {
  auto state = pimpl.load();
  if (!state) return false;
  CefRefPtr<CefBrowser> browser = state->handler->get_browser(name);
  if (!browser) return false;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return false;
  frame->ExecuteJavaScript(code, frame->GetURL(), 0);
  if (state->log) state->log("excute_js:" + code);
  return true;
}

}  // namespace zorvik::cef

// The shell object of a program: engine start-up, browser creation, the functions
// pages may call, and browsers reached by name.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/cef/shadow_window.h"

namespace zorvik::cef {

class web_t {
 public:
  // Defined in web_impl.h, for this folder only.
  struct impl;

  web_t(const std::function<void(const std::string&)>& log, const std::function<void(const std::string&)>& on_load_complete,
        const std::function<bool(const std::string&)>& on_before_load,
        const std::function<void(int, const std::string&, const std::string&, const std::string&)>& on_load_error);
  ~web_t();

  // Starts the engine in the browser process; false when it cannot start. The
  // inspector listens on 127.0.0.1 at inspector_port() when that is not 0.
  bool initialize(HINSTANCE instance);
  // 9222 when config/config.ini [web] debug is "on", else 0 (no inspector). The inspector asks
  // for no authentication: any local account can drive the pages while it listens.
  int inspector_port();

  // A windowed browser as a child of parent at rect (parent's client coordinates).
  // on_created runs once the browser exists and returns the name it is filed under.
  bool create_browser(HWND parent, const std::string& url, const std::function<std::string(CefBrowser*)>& on_created,
                      RECT rect);
  // A windowless browser drawing for parent. While create_osr_window is creating a window,
  // that window receives the browser's drawing calls and on_created names the browser.
  bool create_osr_browser(HWND parent, const std::string& url, const std::function<std::string(CefBrowser*)>& on_created);

  // A transparent windowless browser at 5 frames per second drawing through `window` (kept by
  // the event handler); on_created names it once it exists.
  bool create_shadow_browser(HWND parent, const std::string& url, shadow_window* window,
                             const std::function<std::string(CefBrowser*)>& on_created);
  static constexpr int shadow_frame_rate = 5;

  bool reload(const std::string& name);
  // Files a page-callable function; a later registration of the name replaces it. `secrets`
  // says what the trace line of each call shows masked.
  void register_function(const std::string& name, page_function_t function, page_secrets_t secrets = {});
  // Runs code in the main frame of the browser filed under name; false when none.
  // Native text inside the code must go through escape_js_string (js_code.h).
  bool execute_js(const std::string& name, const std::string& code);

  // Origins ("http://host:port", "file://") whose frames may call native functions.
  void set_trusted_origins(std::vector<std::string> origins);
  // The browser filed under name; empty when none.
  CefRefPtr<CefBrowser> get_browser(const std::string& name);

  // The engine application object and the event handler of every browser; empty once the
  // state is released.
  CefRefPtr<app_t> app();
  CefRefPtr<event_handler_t> handler();

  // Before the engine shuts down: takes the event handler and then the application object out
  // of the shell's state, releasing each, and destroys the state. Every operation afterwards
  // does nothing and answers false (or empty). Any thread.
  void release_state();

 private:
  friend std::shared_ptr<impl> impl_of(web_t& web);

  // Null once the state is released; callers work on a copy, so a release on one thread
  // never pulls the state from under an operation on another.
  std::atomic<std::shared_ptr<impl>> pimpl;
};

}  // namespace zorvik::cef

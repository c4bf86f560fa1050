// The browser-side client of every browser the shell creates: page-call dispatch,
// browser registry, life span, navigation, load, keys, downloads and the fan-out of
// drawing calls to off-screen windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/app.h"
#include "cpp_lib/framework/cef/render_handler_delegate.h"
#include "cpp_lib/framework/locked_containers.h"
#include "platform/cef/cef_client.h"

namespace zorvik::cef {

class event_handler_t;

// One ExcuteCpp call on its way to the registered function.
struct js_call_task_t {
  std::string callback_name;
  std::string param;
  std::string function_name;
  int32_t frame_id = 0;
  int32_t browser_id = 0;
  CefRefPtr<CefBrowser> browser;
  event_handler_t* handler = nullptr;

  // Runs the function and hands its reply to the page's callback in the calling frame.
  void run();
};

// The top-level window above window (the window itself when it has no parent).
HWND get_top_level_hwnd(HWND window);

// "scheme://host[:port]" of a URL, "file://" for file URLs, empty when it has none.
std::string origin_of_url(const std::string& url);

class event_handler_t : public CefClient,
                        public CefLoadHandler,
                        public CefLifeSpanHandler,
                        public CefKeyboardHandler,
                        public CefRequestHandler,
                        public CefDownloadHandler,
                        public CefRenderHandler {
 public:
  using log_t = std::function<void(const std::string&)>;
  using created_callback_t = std::function<std::string(CefBrowser*)>;

  event_handler_t(const log_t& log, function_registry_t* functions);

  // CefClient
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLoadHandler
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int error_code,
                   const CefString& error_text, const CefString& failed_url) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                     bool user_gesture, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefKeyboardHandler
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) override { return false; }

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool is_redirect) override;
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefRequestCallback> callback) override;

  // CefDownloadHandler
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefRenderHandler: fanned out to every render delegate.
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x, int& screen_y) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
               const void* buffer, int width, int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& info) override;

  // Named-browser operations; a name that is not filed does nothing.
  void load_url(const std::string& name, const std::string& url);
  void close_browser(const std::string& name);
  void notify_resized(const std::string& name);
  void resize_browser(const std::string& name, const RECT& rect);
  void fit_browser_to_rect(const std::string& name, const RECT& rect);
  void show_browser(const std::string& name);
  HWND get_browser_hwnd(const std::string& name);
  CefRefPtr<CefBrowser> get_browser(const std::string& name);
  void add_render_delegate(CefRefPtr<render_handler_delegate> delegate);
  // Drawing calls no longer reach the delegate (its window is gone).
  void remove_render_delegate(render_handler_delegate* delegate);

  // Origins ("http://host:port", "file://") whose frames may call native functions.
  void set_trusted_origins(std::vector<std::string> origins);
  bool is_trusted_origin(const std::string& origin);
  // Whether the browser filed under name shows a main frame of a trusted origin.
  bool has_trusted_main_frame(const std::string& name);

  log_t log;
  std::function<void(const std::string&)> on_load_complete;
  std::function<bool(const std::string&)> on_before_load;
  std::function<void(int, const std::string&, const std::string&, const std::string&)> on_load_error;
  locked_map_t<int, created_callback_t> created_callbacks;
  std::function<std::string(HWND, const std::string&, const std::string&)> on_ui_init;
  function_registry_t* functions;
  locked_map_t<std::string, CefRefPtr<CefBrowser>> browsers;
  locked_map_t<std::string, std::function<void(const std::string&)>> dom_visitors;
  locked_vector_t<CefRefPtr<render_handler_delegate>> render_delegates;
  std::string debug;
  std::string wnd_pop;
  std::atomic<bool> f5_enabled{true};

 private:
  // Runs a page's call; once the quit has begun the call is dropped (the page gets no answer,
  // which would be more page work) with one line for the whole quit.
  bool dispatch_page_call(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
  // The last name in key order under which the browser is filed; empty when none.
  std::string name_of(CefRefPtr<CefBrowser> browser);
  void remove_browser(CefRefPtr<CefBrowser> browser);
  template <class Fn>
  void with_host(const std::string& name, Fn&& fn);
  // The delegates as they are now; drawing calls run on the copy, outside the lock.
  std::vector<CefRefPtr<render_handler_delegate>> current_render_delegates();

  locked_vector_t<std::string> trusted_origins_;
  std::atomic<bool> told_page_calls_refused_{false};
};

}  // namespace zorvik::cef

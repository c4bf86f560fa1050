// A browser of the UI process: a WebKitWebView on the GUI thread, its host and its frames.
// The UI process has no frame objects: frames are known from what the web process reports.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_client.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/webkit/key_deliveries.h"
#include "platform/win/core/process.h"
#include "platform/win/gui_thread.h"

namespace cef_webkit {

class ui_browser;
class offscreen_view;

// WebKit is used only on the GUI thread: calls from other threads (pushes from workers) are
// queued there, in order; on the GUI thread the task runs at once, unwrapped.
template <class Task>
void on_gui_thread_or_queue(Task&& task) {
  if (win::on_gui_thread()) task();
  else win::post_to_gui_thread(std::function<void()>(std::forward<Task>(task)));
}

// What a frame's document reported; read from any thread.
class ui_frame : public CefFrame {
 public:
  ui_frame(ui_browser* browser, guint64 id, bool main) : browser_(browser), id_(id), main_(main) {}

  int64_t GetIdentifier() override;
  bool IsMain() override { return main_; }
  CefString GetURL() override;
  CefString GetSecurityOrigin() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void LoadURL(const CefString& url) override;
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

  void set_id(guint64 id);
  void set_url(const std::string& url);
  void set_origin(const std::string& origin);

 private:
  ui_browser* browser_;
  std::mutex mutex_;
  guint64 id_;
  const bool main_;
  std::string url_;
  std::string origin_;
};

class ui_host : public CefBrowserHost {
 public:
  explicit ui_host(ui_browser* browser);
  ~ui_host() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefClient> GetClient() override;
  HWND GetWindowHandle() override { return window; }
  bool IsWindowRenderingDisabled() override { return windowless; }
  void CloseBrowser(bool force_close) override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override;
  // Input and size changes reach a windowless browser's view on the GUI thread; other
  // browsers ignore them.
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouse_up,
                           int click_count) override;
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouse_leave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) override;
  void SendFocusEvent(bool set_focus) override;
  void SendCaptureLostEvent() override;
  void SetMouseCursorChangeDisabled(bool disabled) override;

  HWND window = nullptr;
  bool owns_window = false;
  bool windowless = false;
  // The window had no title of its own and shows its page's.
  bool titled_by_page = false;
  std::unique_ptr<offscreen_view> offscreen;

 private:
  // Runs the action on the GUI thread with the off-screen view, if the browser still has one.
  void with_offscreen(std::function<void(offscreen_view&)> action);

  ui_browser* browser_;
};

// The key events a view handled, to skip their second delivery, and which keys are down.
struct key_state {
  key_deliveries deliveries;
  std::array<bool, 256> down{};
};

class ui_browser : public CefBrowser {
 public:
  ui_browser(int id, WebKitWebView* view, CefRefPtr<CefClient> client);

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  void Reload() override;
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

  // GUI thread: a frame's document set up its window object.
  void frame_ready(guint64 id, bool main, const std::string& url, const std::string& origin);
  // GUI thread: the web process dropped a sub-frame.
  void frame_gone(guint64 id);
  // GUI thread: the sub-frame whose script is opening a window now; 0 when none.
  void set_opener(guint64 id) { opener_ = id; }
  // The frame that asked for a new window: the noted sub-frame while it is known, else the main frame.
  CefRefPtr<CefFrame> opener_frame();
  // GUI thread: a web process runs a page of the browser. Every one that did is kept while it
  // runs and the browser lives (a navigation may move the page to another and back).
  void web_process_started(std::shared_ptr<win::process> process);
  const std::vector<std::shared_ptr<win::process>>& web_processes() const { return web_processes_; }
  // GUI thread: the page's web process ended. True when the page is to be loaded again: unless
  // it ended again before the load that followed the last end finished.
  bool reload_after_process_end() { return !std::exchange(reloading_after_process_end_, true); }
  // GUI thread: a load of the page finished.
  void load_finished() { reloading_after_process_end_ = false; }

  // Sends a layer message to the page; `name` must be a string constant; takes over a floating
  // `parameters`.
  void send_to_page(const char* name, GVariant* parameters);

  WebKitWebView* view() const { return view_; }
  CefRefPtr<CefClient> client() const { return client_; }
  CefRefPtr<ui_host> host() const { return host_; }
  CefRefPtr<ui_frame> main_frame() const { return main_frame_; }
  key_state& keys() { return keys_; }
  void view_gone() { view_ = nullptr; }
  // Once closed, nothing reaches the client: letting it go frees a client whose objects still
  // hold this browser.
  void drop_client() { client_ = nullptr; }

 private:
  int id_;
  WebKitWebView* view_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<ui_host> host_;
  CefRefPtr<ui_frame> main_frame_;
  std::mutex frames_mutex_;
  std::map<guint64, CefRefPtr<ui_frame>> frames_;
  guint64 opener_ = 0;
  std::vector<std::shared_ptr<win::process>> web_processes_;
  bool reloading_after_process_end_ = false;
  key_state keys_;
};

}  // namespace cef_webkit

// Fake engine for unit tests: in-process and deterministic. Browsers, frames and
// script contexts are plain objects the test drives; posted tasks and browser
// creation reports wait in a queue until the test runs them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_v8.h"

namespace cef_fake {

class fake_browser;

// A script value: undefined, null, bool, number, string, object (properties) or a
// function backed by a handler.
class fake_value : public CefV8Value {
 public:
  struct undefined_t {};
  struct null_t {};
  struct object_t {};
  using content_t = std::variant<undefined_t, null_t, bool, double, std::string, object_t, CefRefPtr<CefV8Handler>>;

  explicit fake_value(content_t content, std::string function_name = {})
      : content(std::move(content)), function_name(std::move(function_name)) {}

  bool IsUndefined() override { return std::holds_alternative<undefined_t>(content); }
  bool IsString() override { return std::holds_alternative<std::string>(content); }
  bool IsFunction() override { return std::holds_alternative<CefRefPtr<CefV8Handler>>(content); }
  bool IsObject() override { return std::holds_alternative<object_t>(content) || IsFunction(); }
  CefString GetStringValue() override { return IsString() ? std::get<std::string>(content) : std::string(); }
  bool HasValue(const CefString& key) override { return properties.count(key.ToString()) != 0; }
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t) override;

  content_t content;
  std::string function_name;
  std::map<std::string, CefRefPtr<CefV8Value>> properties;
};

CefRefPtr<CefV8Value> undefined();
CefRefPtr<CefV8Value> null();
CefRefPtr<CefV8Value> boolean(bool value);
CefRefPtr<CefV8Value> number(double value);
CefRefPtr<CefV8Value> string(const std::string& value);
CefRefPtr<CefV8Value> object();

// The outcome of calling a script function.
struct call_result {
  bool handled = false;
  CefRefPtr<CefV8Value> retval;
  std::string exception;
};

// Calls the function property `name` of `object` with the arguments, as a page would.
// A property that is missing or no function gives handled = false.
call_result call(CefRefPtr<CefV8Value> object, const std::string& name, const CefV8ValueList& arguments);

struct executed_script {
  std::string code;
  std::string script_url;
  int start_line = 0;
};

class fake_frame : public CefFrame {
 public:
  fake_frame(fake_browser* browser, int64_t id, bool main, std::string url, std::string origin);

  int64_t GetIdentifier() override { return id; }
  bool IsMain() override { return main; }
  CefString GetURL() override { return url; }
  CefString GetSecurityOrigin() override { return origin; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
    executed.push_back({code, script_url, start_line});
  }
  void LoadURL(const CefString& new_url) override { loaded_urls.push_back(new_url); }
  CefRefPtr<CefV8Context> GetV8Context() override { return context; }

  fake_browser* browser;
  int64_t id;
  bool main;
  std::string url;
  std::string origin;
  CefRefPtr<CefV8Context> context;
  std::vector<executed_script> executed;
  std::vector<std::string> loaded_urls;
};

// Input sent into a windowless browser, as the host received it.
struct mouse_click {
  CefMouseEvent event;
  cef_mouse_button_type_t button = MBT_LEFT;
  bool mouse_up = false;
  int click_count = 0;
  friend bool operator==(const mouse_click&, const mouse_click&) = default;
};
struct mouse_move {
  CefMouseEvent event;
  bool mouse_leave = false;
  friend bool operator==(const mouse_move&, const mouse_move&) = default;
};
struct mouse_wheel {
  CefMouseEvent event;
  int delta_x = 0;
  int delta_y = 0;
  friend bool operator==(const mouse_wheel&, const mouse_wheel&) = default;
};

class fake_host : public CefBrowserHost {
 public:
  explicit fake_host(fake_browser* browser) : browser(browser) {}

  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefClient> GetClient() override;
  HWND GetWindowHandle() override { return window; }
  bool IsWindowRenderingDisabled() override { return windowless; }
  void CloseBrowser(bool force) override { close_requests.push_back(force); }
  // Counts, and a windowless browser takes its view size from the render handler.
  void WasResized() override;
  // A hidden windowless browser paints nothing.
  void WasHidden(bool hidden) override {
    hidden_calls.push_back(hidden);
    this->hidden = hidden;
  }
  void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefBrowserSettings&,
                    const CefPoint&) override {
    devtools.push_back({info, client});
  }
  void SendKeyEvent(const CefKeyEvent& event) override { keys.push_back(event); }
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t button, bool mouse_up,
                           int click_count) override {
    clicks.push_back({event, button, mouse_up, click_count});
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouse_leave) override {
    moves.push_back({event, mouse_leave});
  }
  void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) override {
    wheels.push_back({event, delta_x, delta_y});
  }
  void SendFocusEvent(bool set_focus) override { focus_events.push_back(set_focus); }
  void SendCaptureLostEvent() override { ++captures_lost; }
  void SetMouseCursorChangeDisabled(bool disabled) override {
    cursor_change_disabled_calls.push_back(disabled);
    cursor_change_disabled = disabled;
  }

  struct devtools_request {
    CefWindowInfo window_info;
    CefRefPtr<CefClient> client;
  };

  fake_browser* browser;
  HWND window = nullptr;
  bool windowless = false;
  std::vector<bool> close_requests;
  int resized = 0;
  // The view size last asked of the render handler (windowless browsers only).
  CefRect view_rect;
  std::vector<bool> hidden_calls;
  bool hidden = false;
  std::vector<devtools_request> devtools;
  std::vector<CefKeyEvent> keys;
  std::vector<mouse_click> clicks;
  std::vector<mouse_move> moves;
  std::vector<mouse_wheel> wheels;
  std::vector<bool> focus_events;
  int captures_lost = 0;
  std::vector<bool> cursor_change_disabled_calls;
  bool cursor_change_disabled = false;
};

class fake_browser : public CefBrowser {
 public:
  fake_browser(int id, CefWindowInfo window_info, CefRefPtr<CefClient> client, std::string url);

  int GetIdentifier() override { return id; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  CefRefPtr<CefBrowserHost> GetHost() override { return host; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  void Reload() override { ++reloads; }
  // Delivers to the client's OnProcessMessageReceived at once, as the browser side.
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

  // Adds a sub-frame; the main frame (id 1) exists from the start.
  CefRefPtr<fake_frame> add_frame(int64_t frame_id, const std::string& url, const std::string& origin);

  int id;
  CefWindowInfo window_info;
  CefBrowserSettings settings;
  CefRefPtr<CefClient> client;
  std::string url;
  CefRefPtr<fake_host> host;
  CefRefPtr<fake_frame> main_frame;
  std::map<int64_t, CefRefPtr<fake_frame>> frames;
  int reloads = 0;
  std::vector<CefRefPtr<CefProcessMessage>> sent_messages;
};

// The whole fake engine; one per process, reset between tests.
struct engine {
  CefRefPtr<CefApp> app;
  CefSettings settings;
  bool initialized = false;
  int next_browser_id = 1;
  bool refuse_creation = false;
  // What CefExecuteProcess answers: -1 (the browser process) or a sub-process's exit code.
  int execute_process_result = -1;
  // CefInitialize fails (the engine cannot start).
  bool refuse_initialize = false;
  // What CefCurrentlyOn(TID_UI) answers: false plays a caller on another thread.
  bool on_ui_thread = true;
  std::vector<CefRefPtr<fake_browser>> browsers;
  std::deque<std::function<void()>> queue;
};

engine& state();
// Forgets every browser, task and setting. The browsers let go of their client (also
// the one of a DevTools request), which holds them in turn, so no cycle outlives them.
void reset();
// Runs queued tasks and browser reports, in order, until none is left; returns how many ran.
int run_pending();

// Render side: creates the frame's script context and reports it to the application's
// render-process handler (OnContextCreated); returns the context's global object.
CefRefPtr<CefV8Value> create_context(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame);

// Render calls of a windowless browser, as the engine makes them: each goes to the
// browser's render handler and does nothing when there is none.
// Asks the render handler for the view rectangle and keeps it in host->view_rect (as at
// creation and on WasResized); false when the handler does not answer.
bool ask_view_rect(CefRefPtr<fake_browser> browser);
// Paints a frame of the view's size (host->view_rect), every pixel the premultiplied BGRA
// value `pixel`, with the whole view dirty; returns the frame painted. A hidden browser paints
// nothing: the frame is returned without reaching the handler.
std::vector<uint32_t> paint(CefRefPtr<fake_browser> browser, uint32_t pixel);
// Paints the given frame (width x height pixels), as paint does; only `dirty` changed when given.
void paint_frame(CefRefPtr<fake_browser> browser, const std::vector<uint32_t>& frame, int width, int height,
                 std::vector<CefRect> dirty = {});
// Load events of a frame, as the engine reports them to the client's load handler.
void start_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame);
void end_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, int http_status_code = 200);
void fail_load(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, int error_code);
// A page of the frame asks for a new window; true when the client cancelled it.
bool request_popup(CefRefPtr<fake_browser> browser, CefRefPtr<fake_frame> frame, const std::string& url,
                   cef_window_open_disposition_t disposition);
// Reports a cursor change unless cursor changes are disabled; the handle is cursor_handle_of(type).
void change_cursor(CefRefPtr<fake_browser> browser, cef_cursor_type_t type);
// Shows a pop-up widget at rect (OnPopupShow true, then OnPopupSize), or hides it.
void show_popup(CefRefPtr<fake_browser> browser, const CefRect& rect);
void hide_popup(CefRefPtr<fake_browser> browser);

// A stand-alone browser (not made through CreateBrowser), e.g. one the render side
// reports; the next identifier is used.
CefRefPtr<fake_browser> make_browser(CefRefPtr<CefClient> client = nullptr, const std::string& url = {});

}  // namespace cef_fake

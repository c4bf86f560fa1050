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

class fake_host : public CefBrowserHost {
 public:
  explicit fake_host(fake_browser* browser) : browser(browser) {}

  CefRefPtr<CefBrowser> GetBrowser() override;
  HWND GetWindowHandle() override { return window; }
  bool IsWindowRenderingDisabled() override { return windowless; }
  void CloseBrowser(bool force) override { close_requests.push_back(force); }
  void WasResized() override { ++resized; }
  void WasHidden(bool hidden) override { hidden_calls.push_back(hidden); }
  void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefBrowserSettings&,
                    const CefPoint&) override {
    devtools.push_back({info, client});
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
  std::vector<bool> hidden_calls;
  std::vector<devtools_request> devtools;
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

// A stand-alone browser (not made through CreateBrowser), e.g. one the render side
// reports; the next identifier is used.
CefRefPtr<fake_browser> make_browser(CefRefPtr<CefClient> client = nullptr, const std::string& url = {});

}  // namespace cef_fake

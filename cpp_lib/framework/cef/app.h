// The engine application object: engine switches, the script bridge installed in
// every frame, the render side's list of browsers and the function registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cpp_lib/framework/locked_containers.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_task.h"

namespace zorvik::cef {

// A page-callable native function: parameter text in, reply text out.
using page_function_t = std::function<std::string(const std::string&)>;
// What the trace line of a call shows masked (logger::masked): the parameter text, the reply.
struct page_secrets_t {
  bool parameter = false;
  bool result = false;
};
struct registered_function_t {
  page_function_t function;
  page_secrets_t secrets;
};
using function_registry_t = locked_map_t<std::string, registered_function_t>;

class app_t : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  // Keeps the render side's browsers and finds them by identifier.
  class delegate_render_t : public CefRenderProcessHandler {
   public:
    delegate_render_t();
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;

    locked_list_t<CefRefPtr<CefBrowser>> live_browsers;
    std::function<CefRefPtr<CefBrowser>(int)> find_browser;
  };

  app_t();

  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;

  CefRefPtr<delegate_render_t> render_delegate;
  function_registry_t functions;
};

// The script function behind window.ExcuteCpp and window.UIInt of one frame: packs a
// call into the page-call message for the browser side.
class js_handler_t : public CefV8Handler {
 public:
  js_handler_t(int64_t frame_id, int32_t browser_id, std::function<CefRefPtr<CefBrowser>(int)>* find_browser);

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  int64_t frame_id;
  int32_t browser_id;
  std::function<CefRefPtr<CefBrowser>(int)>* find_browser;
};

// Runs a function on the engine thread it is posted to.
class post_task_t : public CefTask {
 public:
  explicit post_task_t(std::function<void()> task) : task(std::move(task)) {}
  void Execute() override {
    if (task) task();
  }

  std::function<void()> task;
};

}  // namespace zorvik::cef

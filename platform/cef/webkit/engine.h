// The engine's process-wide part: the web context and the browsers alive in it.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/webkit/browser.h"
#include "platform/win/core/process.h"

namespace cef_webkit {

// GLib log domain of the layer's warnings.
inline constexpr char log_domain[] = "cef";

struct engine_state {
  WebKitWebContext* context = nullptr;
  CefRefPtr<CefApp> app;
  bool inspector = false;
  int next_browser_id = 1;
  std::vector<CefRefPtr<ui_browser>> browsers;
};

engine_state& engine();

// Makes the browser of a new view (numbered, connected and placed); it is reported created
// once the GUI queue reaches the report, ahead of anything its page sends. GUI thread.
CefRefPtr<ui_browser> make_browser(WebKitWebView* view, const CefWindowInfo& window_info, const CefBrowserSettings& settings,
                                   CefRefPtr<CefClient> client);

// A handle on the web process a page reported: a live child of this process, a web process of
// this engine; nullptr when `id` is none (any more). GUI thread.
std::shared_ptr<win::process> open_web_process(pid_t id);

// Whether an open browser's page runs in the process (it reported it). GUI thread.
bool reported_by_open_page(const win::process& process);

// Handles on the web processes of this program still running. GUI thread.
std::vector<std::shared_ptr<win::process>> running_web_processes();

// The browser a view of this engine shows; null for any other view.
ui_browser* browser_of(WebKitWebView* view);

// Tells the client the browser closes and takes it out of the engine; its view stays as it is.
// GUI thread.
void forget_browser(CefRefPtr<ui_browser> browser);

// Tells the client the browser closes and takes its view and window down. GUI thread.
void destroy_browser(CefRefPtr<ui_browser> browser);

}  // namespace cef_webkit

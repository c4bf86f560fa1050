// The application object, its process handlers and engine start-up.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"

class CefBrowserProcessHandler : public virtual CefBase {
 public:
  virtual void OnContextInitialized() {}
};

// Render-side callbacks; on Linux they run in the web process.
class CefRenderProcessHandler : public virtual CefBase {
 public:
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
  // A frame's script context is ready; page scripts have not run yet.
  virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

class CefApp : public virtual CefBase {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/, CefRefPtr<CefCommandLine>) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

struct CefMainArgs {
  CefMainArgs() = default;
  explicit CefMainArgs(HINSTANCE instance) : instance(instance) {}
  HINSTANCE instance = nullptr;
};

enum cef_log_severity_t { LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_DISABLE = 99 };

struct CefSettings {
  int single_process = 0;
  int no_sandbox = 0;
  int multi_threaded_message_loop = 0;
  CefString cache_path;
  CefString locale;
  int log_severity = LOGSEVERITY_DEFAULT;
  // 0: no inspector. Otherwise the inspector listens on 127.0.0.1 at this port.
  int remote_debugging_port = 0;
  CefString accept_language_list;
  // Folder of the render-side extension; empty: the default place.
  CefString resources_dir_path;
};

// Sub-process entry: -1 in the browser process, where start-up goes on.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* windows_sandbox_info);
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> app,
                   void* windows_sandbox_info);
void CefShutdown();
// Ends the engine's processes at once, for a program that ends without running its loop again
// (std::_Exit): none outlives it, whatever it waits on. Any thread.
void cef_end_engine_processes_now();
inline void CefEnableHighDPISupport() {}
inline void cef_enable_highdpi_support() {}

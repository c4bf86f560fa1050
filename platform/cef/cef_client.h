// The browser-side client and its handlers. Every method has the engine's own
// behaviour as default.
#pragma once

#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_download.h"
#include "platform/cef/cef_render_handler.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_values.h"
#include "platform/cef/cef_win.h"

class CefClient;

class CefLoadHandler : public virtual CefBase {
 public:
  // The main frame starts loading a new document.
  virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
  // A frame finished loading with the HTTP status.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*http_status_code*/) {}
  // errorCode -3 is an aborted load.
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*error_code*/,
                           const CefString& /*error_text*/, const CefString& /*failed_url*/) {}
};

enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_HTTP_RESPONSE_CODE_FAILURE = -379,
};

// How a page asks for a new window to open.
enum cef_window_open_disposition_t {
  WOD_UNKNOWN = 0,
  WOD_SUPPRESS_OPEN = 1,
  WOD_CURRENT_TAB = 2,
  WOD_SINGLETON_TAB = 3,
  WOD_NEW_FOREGROUND_TAB = 4,
  WOD_NEW_BACKGROUND_TAB = 5,
  WOD_NEW_POPUP = 6,
  WOD_NEW_WINDOW = 7,
  WOD_SAVE_TO_DISK = 8,
  WOD_OFF_THE_RECORD = 9,
  WOD_IGNORE_ACTION = 10,
};

class CefLifeSpanHandler : public virtual CefBase {
 public:
  // True cancels the pop-up; false lets it open as a browser of its own with this client.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/,
                             cef_window_open_disposition_t /*target_disposition*/, bool /*user_gesture*/,
                             CefWindowInfo& /*window_info*/, CefRefPtr<CefClient>& /*client*/,
                             CefBrowserSettings& /*settings*/, bool* /*no_javascript_access*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

// The native message of a key event; null when there is none.
using CefEventHandle = MSG*;

class CefKeyboardHandler : public virtual CefBase {
 public:
  // Before the page sees the key; true consumes it.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool* /*is_shortcut*/) {
    return false;
  }
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) { return false; }
};

class CefRequestCallback : public virtual CefBase {};

class CefRequestHandler : public virtual CefBase {
 public:
  // True cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                              bool /*is_redirect*/) {
    return false;
  }
  // Called for every resource request, off the GUI thread.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                                  CefRefPtr<CefRequestCallback>) {
    return RV_CONTINUE;
  }
};

class CefDownloadHandler : public virtual CefBase {
 public:
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& /*suggested_name*/,
                                CefRefPtr<CefBeforeDownloadCallback>) = 0;
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                 CefRefPtr<CefDownloadItemCallback>) {}
};

class CefClient : public virtual CefBase {
 public:
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the render side; true when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

// Browsers, their hosts and frames.
#pragma once

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_input.h"
#include "platform/cef/cef_values.h"
#include "platform/cef/cef_win.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefV8Context;

class CefFrame : public virtual CefBase {
 public:
  virtual int64_t GetIdentifier() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  // The origin of the frame's document ("http://host:port", "file://", "null"); an
  // about:srcdoc frame has the origin of the document that holds it.
  virtual CefString GetSecurityOrigin() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Runs the code in this frame's document; script_url and start_line name it in errors.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Render side only: the frame's script context.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};

class CefBrowser : public virtual CefBase {
 public:
  // Browsers are numbered 1, 2, 3, ... in the order of their creation.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  // Browser side only.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  // Empty when the browser has no frame of that identifier.
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual void Reload() = 0;
  // Render side only: sends the message to the browser side.
  virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

struct CefWindowInfo {
  HWND parent_window = nullptr;
  unsigned long style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int windowless_rendering_enabled = 0;
  int transparent_painting_enabled = 0;
  CefString window_name;

  void SetAsChild(HWND parent, const RECT& rect) {
    parent_window = parent;
    x = rect.left;
    y = rect.top;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
  }
  // A top-level window of its own, owned by parent, at the default place and size.
  void SetAsPopup(HWND parent, const CefString& title) {
    parent_window = parent;
    window_name = title;
    width = height = 0;
  }
  void SetAsWindowless(HWND parent) {
    parent_window = parent;
    windowless_rendering_enabled = 1;
  }
};

struct CefBrowserSettings {
  // Windowless browsers: 0 paints each frame as the view draws it; otherwise frames are taken
  // from the whole view this many times a second while the browser is shown.
  int windowless_frame_rate = 0;
};
class CefRequestContext : public virtual CefBase {};

class CefBrowserHost : public virtual CefBase {
 public:
  // Asks for a new browser; it is numbered now and reported to the client's
  // life-span handler once it exists. False when the request is refused.
  static bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // The browser's own child window, or for a windowless browser the window it draws for.
  virtual HWND GetWindowHandle() = 0;
  virtual bool IsWindowRenderingDisabled() = 0;
  virtual void CloseBrowser(bool force_close) = 0;
  // A windowless browser asks its render handler's GetViewRect again.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;

  // Input into a windowless browser; coordinates are view coordinates.
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouse_up,
                                   int click_count) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouse_leave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int delta_x, int delta_y) = 0;
  virtual void SendFocusEvent(bool set_focus) = 0;
  virtual void SendCaptureLostEvent() = 0;
  // True: the browser's cursor changes are not reported to the render handler.
  virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
};

// Drawing target of a windowless browser: answers the engine's geometry and cursor calls for
// its own browser only, since the event handler hands every call to every delegate.
#pragma once

#include "platform/cef/cef_client.h"

namespace zorvik::cef {

class render_handler_delegate : public CefRenderHandler {
 public:
  // The attached browser's host; empty while no browser is attached.
  CefRefPtr<CefBrowserHost> get_host();

  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x, int& screen_y) override;
  // Sets the cursor of the window's class and the current cursor.
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& info) override;

  // The engine closed `other`. When it is this delegate's own browser (its page closed itself,
  // or the window's end closed it) the delegate lets go of it and the window goes too: a page
  // closed by itself leaves no window showing its last frame.
  void browser_closed(CefRefPtr<CefBrowser> other);

  // The window the browser draws for; null until the window exists.
  HWND hwnd = nullptr;
  // The browser this delegate answers for; empty until it has been created.
  CefRefPtr<CefBrowser> browser;

 protected:
  bool is_own(CefRefPtr<CefBrowser> other);
};

}  // namespace zorvik::cef

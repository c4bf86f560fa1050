/*
 * Answers the engine's geometry and cursor calls from the window in hwnd, and only for the
 * delegate's own browser. browser_closed detaches the browser and posts the window's destruction
 * to the GUI thread.
 */
#include "cpp_lib/framework/cef/render_handler_delegate.h"

#include "platform/win/cursor.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"

namespace zorvik::cef {

CefRefPtr<CefBrowserHost> render_handler_delegate::get_host() { return browser ? browser->GetHost() : nullptr; }

// False while no browser is attached, so every answer below is refused until browser is set.
bool render_handler_delegate::is_own(CefRefPtr<CefBrowser> other) { return browser && browser->IsSame(other); }

bool render_handler_delegate::GetRootScreenRect(CefRefPtr<CefBrowser> other, CefRect& rect) {
  if (!is_own(other)) return false;
  RECT window_rect;
  // Uses the top-level ancestor's rectangle in screen coordinates. It fails when GetWindowRect
  // fails for that handle.
  if (!GetWindowRect(GetAncestor(hwnd, GA_ROOT), &window_rect)) return false;
  rect = CefRect{window_rect.left, window_rect.top, window_rect.right - window_rect.left,
                 window_rect.bottom - window_rect.top};
  return true;
}

bool render_handler_delegate::GetViewRect(CefRefPtr<CefBrowser> other, CefRect& rect) {
  if (!is_own(other)) return false;
  RECT client;
  if (!GetClientRect(hwnd, &client)) return false;
  // The view is the whole client area from its origin: an 800x600 client area gives {0,0,800,600}.
  rect = CefRect{0, 0, client.right - client.left, client.bottom - client.top};
  return true;
}

bool render_handler_delegate::GetScreenPoint(CefRefPtr<CefBrowser> other, int view_x, int view_y, int& screen_x,
                                             int& screen_y) {
  if (!is_own(other) || !IsWindow(hwnd)) return false;
  POINT point{view_x, view_y};
  ClientToScreen(hwnd, &point);
  screen_x = point.x;
  screen_y = point.y;
  return true;
}

void render_handler_delegate::browser_closed(CefRefPtr<CefBrowser> other) {
  if (!is_own(other)) return;
  // Cleared before posting, so later engine calls for this browser are refused and get_host
  // returns empty.
  browser = nullptr;
  // Posted: the engine is still closing the browser. A window already gone stays gone (handles
  // are not used again).
  win::post_to_gui_thread([window = hwnd] {
    if (IsWindow(window)) DestroyWindow(window);
  });
}

void render_handler_delegate::OnCursorChange(CefRefPtr<CefBrowser> other, CefCursorHandle cursor, cef_cursor_type_t,
                                             const CefCursorInfo&) {
  if (!is_own(other) || !IsWindow(hwnd)) return;
  // The class cursor is what default WM_SETCURSOR handling restores; SetCursor changes the cursor
  // at once.
  SetClassLongPtrW(hwnd, GCL_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
  SetCursor(cursor);
}

}  // namespace zorvik::cef

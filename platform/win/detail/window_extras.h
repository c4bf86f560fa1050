#pragma once
// What other families keep per window, dropped when the window is destroyed.
#include "platform/win/types.h"

namespace win::detail {

void drop_gdi_of(HWND window);         // gdi.cpp: picture, canvas, attributes, region
void drop_cursor_of(HWND window);      // cursor.cpp
// The class's cursor changed: its windows show it again (cursor.cpp).
void class_cursor_changed(HWND window);
// WM_SETCURSOR's default: a child's parent may set the cursor first; over the client area the
// class's cursor shows, when the class has one (cursor.cpp).
LRESULT set_class_cursor(HWND window, WPARAM wparam, LPARAM lparam);
// The window that got the last mouse message: SetCursor shows on it (cursor.cpp).
void note_mouse_window(HWND window);
void drop_mouse_tracking(HWND window);  // mouse.cpp
// WM_ERASEBKGND with the window's DC (window_show_state.cpp).
void erase_background(HWND window);
// The pointer left the top-level window: WM_MOUSELEAVE to its windows that track the leave
// (TrackMouseEvent), and to the window itself when `tell_untracked` (mouse.cpp).
void pointer_left(HWND top_window, bool tell_untracked);

}  // namespace win::detail

#pragma once
// What other families keep per window, dropped when the window is destroyed.
#include "platform/win/types.h"

namespace win::detail {

void drop_gdi_of(HWND window);         // gdi.cpp: picture, canvas, attributes, region
void drop_cursor_of(HWND window);      // cursor.cpp
// The class's cursor changed: its windows show it again (cursor.cpp).
void class_cursor_changed(HWND window);
// The window that got the last mouse message: SetCursor shows on it (cursor.cpp).
void note_mouse_window(HWND window);

}  // namespace win::detail

#pragma once
// Mouse cursors: the standard cursors (LoadCursorW with IDC_*), a window class's cursor and the
// current cursor (SetCursor), which shows on the window the mouse is over (the window holding the
// capture, else the one that got the last mouse message). On the gtk backend a window shows its
// cursor as its X cursor. A standard cursor's handle is its IDC_* number. A class's cursor is
// GCL_HCURSOR of its class longs (SetClassLongPtrW, window.h).
#include <string_view>

#include "platform/win/types.h"
#include "platform/win/window.h"

inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(32512);
inline const LPCWSTR IDC_IBEAM = reinterpret_cast<LPCWSTR>(32513);
inline const LPCWSTR IDC_WAIT = reinterpret_cast<LPCWSTR>(32514);
inline const LPCWSTR IDC_CROSS = reinterpret_cast<LPCWSTR>(32515);
inline const LPCWSTR IDC_UPARROW = reinterpret_cast<LPCWSTR>(32516);
inline const LPCWSTR IDC_SIZENWSE = reinterpret_cast<LPCWSTR>(32642);
inline const LPCWSTR IDC_SIZENESW = reinterpret_cast<LPCWSTR>(32643);
inline const LPCWSTR IDC_SIZEWE = reinterpret_cast<LPCWSTR>(32644);
inline const LPCWSTR IDC_SIZENS = reinterpret_cast<LPCWSTR>(32645);
inline const LPCWSTR IDC_SIZEALL = reinterpret_cast<LPCWSTR>(32646);
inline const LPCWSTR IDC_NO = reinterpret_cast<LPCWSTR>(32648);
inline const LPCWSTR IDC_HAND = reinterpret_cast<LPCWSTR>(32649);
inline const LPCWSTR IDC_APPSTARTING = reinterpret_cast<LPCWSTR>(32650);
inline const LPCWSTR IDC_HELP = reinterpret_cast<LPCWSTR>(32651);

// A standard cursor (null module, an IDC_* name); null for anything else.
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
// Makes `cursor` the current cursor (null: none); returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace win {

// The standard cursor for a CSS cursor name ("pointer", "text", "ew-resize"...); the arrow for
// names without one.
HCURSOR cursor_for_css_name(std::string_view css_name);

// The cursor `window` shows; null when none (or the window is gone).
HCURSOR cursor_of(HWND window);

}  // namespace win

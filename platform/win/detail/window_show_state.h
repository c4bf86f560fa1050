#pragma once
// The steps of the show-state machine (window_show_state.cpp) that the other window files take:
// visibility, the largest size a window accepts, and the messages a change of size or place
// sends. GUI thread; no table lock held.
#include "platform/win/types.h"

namespace win::detail {

// Sets or clears WS_VISIBLE; WM_SHOWWINDOW and the presenter hear of a change. Returns whether
// the window was visible before.
bool flip_visible(HWND window, bool visible);
// As flip_visible, and WM_WINDOWPOSCHANGED tells a change; a window shown gets its background.
bool set_visible(HWND window, bool visible);

// Asks a top-level window for its largest size (WM_GETMINMAXINFO) and tells the presenter when
// it changed.
void update_max_size(HWND window);

// WM_WINDOWPOSCHANGED with the window's new rectangle.
void tell_window_pos_changed(HWND window, const RECT& rect, UINT flags, HWND insert_after = nullptr);
// WM_MOVE and WM_SIZE for what changed between the two rectangles.
void send_geometry_messages(HWND window, const RECT& before, const RECT& after);

}  // namespace win::detail

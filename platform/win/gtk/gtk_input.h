#pragma once
// GTK key events as the window messages Windows would deliver for them (gtk backend).
#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "platform/win/types.h"

namespace win {

struct window_message {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// The virtual key of a GDK key value (0 when it has none).
int virtual_key_of(guint keyval);
// A GDK key value that gives the virtual key (lower case for letters; 0 when none does).
guint keyval_of_virtual_key(int virtual_key);

// A press gives WM_KEYDOWN (WM_SYSKEYDOWN with Alt and without Ctrl), then WM_CHAR (WM_SYSCHAR)
// when it types a character; a release gives WM_KEYUP (WM_SYSKEYUP). `was_down` says whether
// the key was already down (auto-repeat).
std::vector<window_message> key_messages_of(const GdkEventKey& event, bool was_down);

// The mouse message of a button, motion or scroll event, with its wParam (MK_* flags as they
// are after the event; for WM_MOUSEWHEEL the signed delta in the high word); the lParam is
// left to the caller. A press that GDK reports as the second of a double click gives
// WM_*BUTTONDBLCLK. Nothing for other events, other buttons and sideways scrolling.
std::optional<window_message> mouse_message_of(const GdkEvent& event, bool double_click);

// Whether `press` completes a double click: GDK reported one (`reported`, the event queued
// behind the press, may be null) for its button, and the press lies within `distance` pixels on
// the screen of the one before (at `previous_x_root`, `previous_y_root`). GDK measures within
// the window only, so a window moved between the presses would otherwise turn two presses far
// apart into a double click.
bool completes_double_click(const GdkEventButton& press, const GdkEvent* reported, double previous_x_root,
                            double previous_y_root, int distance);

}  // namespace win

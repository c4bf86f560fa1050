#pragma once
// GTK key events as the window messages Windows would deliver for them (gtk backend).
#include <gdk/gdk.h>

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

// A press gives WM_KEYDOWN (WM_SYSKEYDOWN with Alt and without Ctrl), then WM_CHAR (WM_SYSCHAR)
// when it types a character; a release gives WM_KEYUP (WM_SYSKEYUP). `was_down` says whether
// the key was already down (auto-repeat).
std::vector<window_message> key_messages_of(const GdkEventKey& event, bool was_down);

}  // namespace win

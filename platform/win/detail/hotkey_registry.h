#pragma once
// The hotkey table and the X key grabs behind it. GUI thread only.
#include <optional>

#include "platform/win/types.h"

namespace win::detail {

// Forgets (and ungrabs) every hotkey of a window that is being destroyed.
void drop_hotkeys_of(HWND window);

// A key combination as the X server sees it.
struct x_key {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // ShiftMask, ControlMask, Mod1Mask, Mod4Mask
  bool operator==(const x_key&) const = default;
};

// gtk backend (gtk_hotkeys.cpp). Nothing when the key is not on the keyboard or there is no X
// display.
std::optional<x_key> x_key_of(UINT modifiers, UINT virtual_key);
// Grabs the combination on the root window whatever the state of Num Lock and Caps Lock; false
// (nothing grabbed) when another client holds it.
bool grab_x_key(const x_key& key);
void ungrab_x_key(const x_key& key);

// Called by the grab's event filter for a press of a grabbed combination.
void x_key_pressed(const x_key& key, bool repeat);

}  // namespace win::detail

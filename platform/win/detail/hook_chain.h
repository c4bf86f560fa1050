#pragma once
// The newest hook procedure of a type, for the families that run the chains.
#include "platform/win/hooks.h"

namespace win::detail {

// Null when no hook of that type is installed.
HOOKPROC first_hook(int hook_type);

// The keyboard family learns whether any WH_KEYBOARD_LL hook is installed (on the GUI thread).
void keyboard_hooks_changed(bool any);

}  // namespace win::detail

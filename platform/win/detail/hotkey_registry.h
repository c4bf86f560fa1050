#pragma once
// The hotkey table. GUI thread only.
#include "platform/win/types.h"

namespace win::detail {

// Forgets (and releases) every hotkey of a window that is being destroyed.
void drop_hotkeys_of(HWND window);

}  // namespace win::detail

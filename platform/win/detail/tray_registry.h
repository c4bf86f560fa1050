#pragma once
// The tray icon table. GUI thread only.
#include "platform/win/types.h"

namespace win::detail {

// Removes every tray icon of a window that is being destroyed.
void drop_tray_icons_of(HWND window);

}  // namespace win::detail

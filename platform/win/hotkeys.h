#pragma once
// System-wide hotkeys: a key combination pressed anywhere on the desktop posts WM_HOTKEY to the
// window that registered it (wParam = the hotkey id, lParam = the MOD_ALT/CONTROL/SHIFT/WIN bits
// in the low word and the virtual key in the high word). On the gtk backend the combination is
// grabbed on the X root window; a combination another X client holds cannot be registered.
// Callable from any thread (the work runs on the GUI thread); registrations die with their window.
#include "platform/win/core/last_error.h"
#include "platform/win/types.h"

constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_WIN = 0x0008;
constexpr UINT MOD_NOREPEAT = 0x4000;  // a held key does not post WM_HOTKEY again

#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409u
#define ERROR_HOTKEY_NOT_REGISTERED 1419u

// Fails (FALSE, GetLastError) for a window that is not one of this process
// (ERROR_INVALID_WINDOW_HANDLE), unknown modifier bits or a key outside 1-254 or missing from
// the keyboard (ERROR_INVALID_PARAMETER), an id the window registered already or a combination
// taken by this or another program (ERROR_HOTKEY_ALREADY_REGISTERED). A failure grabs nothing.
BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtual_key);
// ERROR_HOTKEY_NOT_REGISTERED when the window has no hotkey of that id.
BOOL UnregisterHotKey(HWND window, int id);

namespace win {

// The user pressed the combination (`repeat`: held down, auto-repeating): from the key grabs,
// or from tests. Posts WM_HOTKEY to the window that registered it unless the hotkey has
// MOD_NOREPEAT and `repeat` is set; returns whether it posted.
bool press_hotkey(UINT modifiers, UINT virtual_key, bool repeat = false);

}  // namespace win

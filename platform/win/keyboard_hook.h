#pragma once
// Low-level keyboard hooks (hooks.h): every key press and release on the desktop reaches the
// WH_KEYBOARD_LL chain on the GUI thread, and still reaches the window that has the focus. On the
// gtk backend the keys come from XInput2 raw key events of the whole X display; on the headless
// backend from win::raise_key_event.
#include "platform/win/hooks.h"
#include "platform/win/types.h"

constexpr int WH_KEYBOARD_LL = 13;

// KBDLLHOOKSTRUCT flags.
constexpr DWORD LLKHF_ALTDOWN = 0x20;
constexpr DWORD LLKHF_UP = 0x80;

// What lParam of a WH_KEYBOARD_LL hook procedure points to; wParam is WM_KEYDOWN, WM_KEYUP,
// WM_SYSKEYDOWN or WM_SYSKEYUP.
struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

namespace win {

// A key went down or up on the desktop (from the raw key events, or from tests): runs the
// WH_KEYBOARD_LL chain on the GUI thread. The message is WM_SYSKEYDOWN/UP while Alt is down
// (GetAsyncKeyState), WM_KEYDOWN/UP otherwise. The key is never taken, whatever the chain answers.
void raise_key_event(DWORD virtual_key, DWORD scan_code, bool down);

}  // namespace win

#pragma once
// Keyboard and mouse input in Windows' shape: virtual keys, the wParam/lParam packing of
// WM_KEY*/WM_CHAR and mouse messages, and the key state.
#include "platform/win/types.h"

// Virtual keys.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_CLEAR = 0x0C;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_NUMPAD9 = 0x69;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F12 = 0x7B;
constexpr int VK_F24 = 0x87;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Mouse message wParam flags.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr int WHEEL_DELTA = 120;

// High bit (0x8000): the key is down; low bit: a toggle key (Caps Lock, Num Lock) is on.
// From the X server's state on the gtk backend; on the headless backend from set_key_state.
short GetKeyState(int virtual_key);
short GetAsyncKeyState(int virtual_key);

BOOL GetCursorPos(POINT* point);
// The deepest visible window of this process under a screen point, or null.
HWND WindowFromPoint(POINT point);
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

namespace win {

// lParam of WM_KEYDOWN/WM_KEYUP/WM_SYSKEY*/WM_CHAR: repeat count (bits 0-15), scan code
// (16-23), extended key (24), Alt down (29), key was down before (30), key being released (31).
struct key_flags {
  WORD repeat_count = 1;
  BYTE scan_code = 0;
  bool extended = false;
  bool alt_down = false;
  bool was_down = false;
  bool releasing = false;
};
LPARAM pack_key_lparam(const key_flags& flags);
key_flags unpack_key_lparam(LPARAM lparam);

// lParam of a mouse message: signed 16-bit x (low word) and y (high word).
LPARAM pack_point_lparam(int x, int y);

// The deepest visible window at a screen point within `window` (itself when no child is there).
HWND deepest_window_at(HWND window, POINT point);

// Headless backend: the state GetKeyState reports for a key.
void set_key_state(int virtual_key, bool down, bool toggled = false);

}  // namespace win

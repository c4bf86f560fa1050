#pragma once
// Mouse hooks and the delivery of mouse input. Every mouse message of the GUI thread's windows
// passes the thread's WH_MOUSE hooks, newest first, before the window procedure gets it; on the
// gtk backend the button, motion and scroll events of windows and of the widgets they host
// arrive this way (gtk_mouse.cpp).
#include "platform/win/hooks.h"
#include "platform/win/types.h"

constexpr int WH_MOUSE = 7;

// lParam of a WH_MOUSE hook call (wParam is the message).
struct MOUSEHOOKSTRUCT {
  POINT pt;  // the cursor, screen coordinates
  HWND hwnd = nullptr;  // the window the message is meant for
  UINT wHitTestCode = 0;
  ULONG_PTR dwExtraInfo = 0;
};
using PMOUSEHOOKSTRUCT = MOUSEHOOKSTRUCT*;

// On the GUI thread the identifier GetWindowThreadProcessId gives its windows.
DWORD GetCurrentThreadId();

// Hooks: hooks.h. A WH_MOUSE hook procedure answering non-zero keeps the message from the
// window.

// TrackMouseEvent: one WM_MOUSELEAVE when the pointer next leaves the window (TME_LEAVE), or no
// longer (with TME_CANCEL). Hover tracking is not offered.
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;
// FALSE for a window that does not exist or flags without TME_LEAVE.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);

namespace win {

// Delivers one mouse message of the input: the mouse hooks see it first (with `cursor`, the
// screen position), then the window procedure, unless a hook kept it. Returns whether the
// window got it. GUI thread.
bool deliver_mouse_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, POINT cursor);

}  // namespace win

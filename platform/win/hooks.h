#pragma once
// Hook chains: each hook type keeps its procedures newest first; the first one is called, and
// each passes the event on with CallNextHookEx. The types are in mouse.h (WH_MOUSE) and
// keyboard_hook.h (WH_KEYBOARD_LL).
#include "platform/win/types.h"

struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wparam, LPARAM lparam);

constexpr int HC_ACTION = 0;

// Null (ERROR_INVALID_PARAMETER) for an unknown type, no procedure, or a thread the type does
// not take: WH_MOUSE hooks only the GUI thread (GetCurrentThreadId there), WH_KEYBOARD_LL only
// every thread (0). The module is not used.
HHOOK SetWindowsHookExW(int hook_type, HOOKPROC procedure, HINSTANCE module, DWORD thread_id);
// FALSE for a hook that is not installed.
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook installed before `hook` and returns its answer; 0 when there is none.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

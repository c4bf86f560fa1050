#pragma once
// Windows of other processes of the session, reached through their message sockets.
#include <chrono>
#include <optional>

#include "platform/win/types.h"

namespace win::detail {

// The first top-level window of another process matching class and/or title (null: any).
HWND find_remote_window(LPCWSTR class_name, LPCWSTR window_name);
// The process owning `window`, 0 when no reachable process owns it.
DWORD remote_window_process(HWND window);
// Sends to a window of another process; nothing when unreachable, refused or timed out.
std::optional<LRESULT> remote_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   std::optional<std::chrono::milliseconds> timeout);
bool remote_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// ShowWindow on a window of another process; nothing when unreachable or refused.
std::optional<BOOL> remote_show(HWND window, int command);

}  // namespace win::detail

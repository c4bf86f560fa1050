#pragma once
// Hooks between the GUI thread, the messages and the window table.
#include <chrono>
#include <optional>

#include "platform/win/types.h"

namespace win::detail {

// A window of this process (or the desktop window).
bool is_local_window(HWND window);

// Destroys every window (GUI thread, at shutdown).
void destroy_all_windows();

// Where a message was sent or posted from (win::message_from_other_process): this process, or
// another one whose process id the message socket learnt from its peer (0 when unknown).
struct message_origin {
  bool other_process = false;
  DWORD sender = 0;
};

// Calls the window's procedure (DefWindowProcW when it has none); 0 for a dead window. GUI
// thread only.
LRESULT dispatch_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                           message_origin origin = {});

// Sends to a window of this or another process; nothing when it failed or timed out.
std::optional<LRESULT> send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    message_origin origin = {});
// Queues a message for a window of this process; false when it does not exist.
bool post_local_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                        message_origin origin);
// Queues the quit's own message for a window of this process, ahead of the messages and closures
// posted so far; false when it does not exist.
bool post_local_message_ahead(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace win::detail

/*
 * Remote window calls that find nothing: no window, process 0, no reply to a send, and every post
 * fails.
 */
#include "platform/win/detail/remote.h"

namespace win::detail {

HWND find_remote_window(LPCWSTR, LPCWSTR) { return nullptr; }
DWORD remote_window_process(HWND) { return 0; }
std::optional<LRESULT> remote_send(HWND, UINT, WPARAM, LPARAM,
                                   std::optional<std::chrono::milliseconds>) {
  return std::nullopt;
}
bool remote_post(HWND, UINT, WPARAM, LPARAM) { return false; }

}  // namespace win::detail

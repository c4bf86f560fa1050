/*
 * Routes window messages for windows of this process through the GUI thread's queue, and hands
 * messages for other windows to the remote layer. Posted messages become queued closures. When one
 * runs, the message passes the shared filter and reaches its window only if that window still
 * exists. Sends run directly on the GUI thread; from any other thread they are queued and awaited.
 * Timers live in the same queue, keyed by window and id.
 */
#include "platform/win/messages.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/registered_messages.h"
#include "platform/win/detail/remote.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/gui_thread.h"

namespace win::detail {
namespace {

gui_queue& queue() { return gui_queue::instance(); }

struct posted_message_filter {
  std::mutex mutex;
  std::function<bool(MSG&)> filter;
};

posted_message_filter& posted_filter() {
  static posted_message_filter state;
  return state;
}

// A posted message reaches its window unless the filter keeps it.
void deliver_posted(MSG msg, message_origin origin) {
  // The filter is copied under the lock and called outside it. A filter can therefore call
  // set_message_filter without deadlocking on the non-recursive mutex, and it may edit the message
  // before dispatch.
  std::function<bool(MSG&)> filter;
  {
    std::lock_guard lock(posted_filter().mutex);
    filter = posted_filter().filter;
  }
  if (filter && filter(msg)) return;
  // The window is checked again here because it may have been destroyed after the post was queued;
  // in that case the message is dropped.
  if (win::detail::is_local_window(msg.hwnd)) dispatch_to_window(msg.hwnd, msg.message, msg.wParam, msg.lParam, origin);
}

// Sends to a window of this process: direct on the GUI thread, else queued and awaited.
std::optional<LRESULT> send_local(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  message_origin origin) {
  // On the GUI thread, queuing and then waiting would block the very thread that must run the
  // call, so it is dispatched directly.
  if (on_gui_thread()) return dispatch_to_window(window, message, wparam, lparam, origin);
  auto call = std::make_shared<pending_send>([=] {
    // If the window is gone by the time the GUI thread runs this, the send yields 0.
    return win::detail::is_local_window(window) ? dispatch_to_window(window, message, wparam, lparam, origin) : 0;
  });
  if (!queue().send(call)) return std::nullopt;
  std::optional<time_point> deadline;
  // The deadline counts from after the call is queued; without a timeout it stays empty.
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  return call->wait(deadline);
}

}  // namespace

std::optional<LRESULT> send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    message_origin origin) {
  if (win::detail::is_local_window(window)) return send_local(window, message, wparam, lparam, timeout, origin);
  return remote_send(window, message, wparam, lparam, timeout);
}

bool post_local_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                        message_origin origin) {
  // The window is not checked at post time; deliver_posted drops the message later if the window
  // no longer exists.
  return queue().post([=] { deliver_posted(MSG{window, message, wparam, lparam, 0, {}}, origin); });
}

bool post_local_message_ahead(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Unlike post_local_message, an unknown window is rejected before anything is queued.
  if (!is_local_window(window)) return false;
  return queue().post_ahead([=] { deliver_posted(MSG{window, message, wparam, lparam, 0, {}}, message_origin{}); });
}

}  // namespace win::detail

void win::set_message_filter(std::function<bool(MSG&)> filter) {
  std::lock_guard lock(detail::posted_filter().mutex);
  detail::posted_filter().filter = std::move(filter);
}

using namespace win::detail;

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!window) return FALSE;
  if (!win::detail::is_local_window(window)) return remote_post(window, message, wparam, lparam) ? TRUE : FALSE;
  return post_local_message(window, message, wparam, lparam, message_origin{}) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return send_message(window, message, wparam, lparam, std::nullopt).value_or(0);
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT,
                            UINT timeout_ms, DWORD_PTR* result) {
  const auto answer =
      send_message(window, message, wparam, lparam, std::chrono::milliseconds(timeout_ms));
  // Flags are ignored. A failed or timed-out send returns 0 and leaves result untouched.
  if (!answer) return 0;
  if (result) *result = static_cast<DWORD_PTR>(*answer);
  return 1;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC timer_proc) {
  static std::atomic<UINT_PTR> next_thread_timer{1};
  if (window && !win::detail::is_local_window(window)) return 0;
  // Thread timers ignore the caller's id and take the next counter value (1, 2, ...), so their
  // keys (0, id) never repeat.
  if (!window) id = next_thread_timer++;
  // As on Windows, intervals below 10 ms are raised to 10 ms.
  const auto interval = std::chrono::milliseconds(std::max<UINT>(elapse_ms, 10));
  // The key is the window pointer plus the id, so KillTimer must pass the same pair; for a thread
  // timer that means the id returned here.
  queue().set_timer({reinterpret_cast<std::uintptr_t>(window), id}, interval,
                    [window, id, timer_proc] {
                      // The tick time is milliseconds on the queue's clock, truncated to 32 bits.
                      const auto now = static_cast<DWORD>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              gui_queue::instance().now().time_since_epoch())
                              .count());
                      // A timer_proc takes precedence over WM_TIMER; a thread timer with no
                      // timer_proc does nothing when it fires.
                      if (timer_proc) {
                        timer_proc(window, WM_TIMER, id, now);
                      } else if (window) {
                        dispatch_to_window(window, WM_TIMER, id, 0);
                      }
                    });
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  return queue().kill_timer({reinterpret_cast<std::uintptr_t>(window), id}) ? TRUE : FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  // A null or empty name gives 0 without consulting the registry.
  if (!name || !*name) return 0;
  return register_message_name(name);
}

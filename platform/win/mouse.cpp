/*
 * Keeps one mutex-guarded set of windows that asked for a WM_MOUSELEAVE, and delivers mouse
 * messages through it. TrackMouseEvent adds and removes entries. pointer_left empties the entries
 * under a top-level window when the pointer leaves it. deliver_mouse_message runs the WH_MOUSE
 * hooks first; if the hooks let the message through, a move without capture tells every other
 * tracked window that it was left. Each entry that fires is removed, so a window needs a fresh
 * TrackMouseEvent for each leave.
 */
#include "platform/win/mouse.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <mutex>
#include <vector>

#include "platform/win/detail/hook_chain.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

DWORD GetCurrentThreadId() {
  // One GUI thread per process: windows name the process id as their thread.
  if (win::on_gui_thread()) return static_cast<DWORD>(getpid());
  return static_cast<DWORD>(syscall(SYS_gettid));
}

namespace {

std::mutex tracking_mutex;
// A set, so tracking a window twice still yields a single WM_MOUSELEAVE.
std::set<HWND> leave_tracked;  // TrackMouseEvent(TME_LEAVE) until their WM_MOUSELEAVE

// Forgets the tracking of the windows `left` picks and tells them they were left.
void tell_left(const std::function<bool(HWND)>& left) {
  // Windows are collected under the lock but sent to only after it is released. A window procedure
  // that calls TrackMouseEvent while handling WM_MOUSELEAVE would otherwise deadlock on the
  // non-recursive mutex.
  std::vector<HWND> windows;
  {
    std::lock_guard lock(tracking_mutex);
    for (auto it = leave_tracked.begin(); it != leave_tracked.end();) {
      if (left(*it)) {
        windows.push_back(*it);
        // erase returns the next element, which keeps the iteration valid.
        it = leave_tracked.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND window : windows) SendMessageW(window, WM_MOUSELEAVE, 0, 0);
}

}  // namespace

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || !(track->dwFlags & TME_LEAVE) || !win::detail::is_local_window(track->hwndTrack) ||
      track->hwndTrack == GetDesktopWindow()) {
    return FALSE;
  }
  std::lock_guard lock(tracking_mutex);
  // TME_CANCEL for a window that is not tracked still answers TRUE.
  if (track->dwFlags & TME_CANCEL) {
    leave_tracked.erase(track->hwndTrack);
  } else {
    leave_tracked.insert(track->hwndTrack);
  }
  return TRUE;
}

namespace win::detail {

void drop_mouse_tracking(HWND window) {
  std::lock_guard lock(tracking_mutex);
  leave_tracked.erase(window);
}

// When tell_untracked is set, the top window always gets one WM_MOUSELEAVE. told_top keeps it from
// getting a second one when it was tracked too.
void pointer_left(HWND top_window, bool tell_untracked) {
  bool told_top = false;
  tell_left([&](HWND window) {
    // GA_ROOT of the top window is itself, so the top window and all its descendants match.
    const bool left = GetAncestor(window, GA_ROOT) == top_window;
    told_top |= left && window == top_window;
    return left;
  });
  if (tell_untracked && !told_top) SendMessageW(top_window, WM_MOUSELEAVE, 0, 0);
}

}  // namespace win::detail

namespace win {

bool deliver_mouse_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, POINT cursor) {
  if (HOOKPROC first = detail::first_hook(WH_MOUSE)) {
    MOUSEHOOKSTRUCT info;
    info.pt = cursor;
    info.hwnd = window;
    // A hook that keeps the message ends delivery here: no note, no leave messages, no
    // WM_SETCURSOR.
    if (first(HC_ACTION, message, reinterpret_cast<LPARAM>(&info)) != 0) return false;
  }
  detail::note_mouse_window(window);
  // While any window holds capture, leaves are not reported and the cursor is not set, but the
  // message still reaches `window`.
  if (!GetCapture()) {
    // Only a move reports leaves. `window` itself stays tracked, and so does a child receiving it.
    if (message == WM_MOUSEMOVE) tell_left([window](HWND tracked) { return tracked != window; });
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, static_cast<WORD>(message)));
  }
  SendMessageW(window, message, wparam, lparam);
  return true;
}

}  // namespace win

#include "platform/win/mouse.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <mutex>
#include <vector>

#include "platform/win/detail/window_extras.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace {

struct hook_entry {
  HHOOK handle;
  HOOKPROC procedure;
};

std::mutex hooks_mutex;
std::vector<hook_entry> mouse_hooks;  // newest first
std::uintptr_t last_hook_number = 0;

// The hook after `position` in the chain (the first one for null).
HOOKPROC hook_after(HHOOK position) {
  std::lock_guard lock(hooks_mutex);
  auto it = mouse_hooks.begin();
  if (position) {
    it = std::find_if(mouse_hooks.begin(), mouse_hooks.end(), [position](const hook_entry& e) { return e.handle == position; });
    if (it != mouse_hooks.end()) ++it;
  }
  return it == mouse_hooks.end() ? nullptr : it->procedure;
}

}  // namespace

DWORD GetCurrentThreadId() {
  // One GUI thread per process: windows name the process id as their thread.
  if (win::on_gui_thread()) return static_cast<DWORD>(getpid());
  return static_cast<DWORD>(syscall(SYS_gettid));
}

HHOOK SetWindowsHookExW(int hook_type, HOOKPROC procedure, HINSTANCE, DWORD thread_id) {
  if (hook_type != WH_MOUSE || !procedure || !win::gui_thread_initialised() ||
      thread_id != static_cast<DWORD>(getpid())) {
    return nullptr;
  }
  std::lock_guard lock(hooks_mutex);
  auto handle = reinterpret_cast<HHOOK>(++last_hook_number);
  mouse_hooks.insert(mouse_hooks.begin(), {handle, procedure});
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard lock(hooks_mutex);
  return std::erase_if(mouse_hooks, [hook](const hook_entry& e) { return e.handle == hook; }) > 0;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  if (!hook) return 0;
  HOOKPROC next = hook_after(hook);
  return next ? next(code, wparam, lparam) : 0;
}

namespace {

std::mutex tracking_mutex;
std::set<HWND> leave_tracked;  // TrackMouseEvent(TME_LEAVE) until their WM_MOUSELEAVE

// Forgets the tracking of the windows `left` picks and tells them they were left.
void tell_left(const std::function<bool(HWND)>& left) {
  std::vector<HWND> windows;
  {
    std::lock_guard lock(tracking_mutex);
    for (auto it = leave_tracked.begin(); it != leave_tracked.end();) {
      if (left(*it)) {
        windows.push_back(*it);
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

void pointer_left(HWND top_window, bool tell_untracked) {
  bool told_top = false;
  tell_left([&](HWND window) {
    const bool left = GetAncestor(window, GA_ROOT) == top_window;
    told_top |= left && window == top_window;
    return left;
  });
  if (tell_untracked && !told_top) SendMessageW(top_window, WM_MOUSELEAVE, 0, 0);
}

}  // namespace win::detail

namespace win {

bool deliver_mouse_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, POINT cursor) {
  if (HOOKPROC first = hook_after(nullptr)) {
    MOUSEHOOKSTRUCT info;
    info.pt = cursor;
    info.hwnd = window;
    if (first(HC_ACTION, message, reinterpret_cast<LPARAM>(&info)) != 0) return false;
  }
  detail::note_mouse_window(window);
  if (!GetCapture()) {
    if (message == WM_MOUSEMOVE) tell_left([window](HWND tracked) { return tracked != window; });
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, static_cast<WORD>(message)));
  }
  SendMessageW(window, message, wparam, lparam);
  return true;
}

}  // namespace win

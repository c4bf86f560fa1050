/*
 * Keeps every installed hook in one list, newest first, guarded by hooks_mutex. WH_MOUSE is
 * accepted only with the process id as thread while the GUI thread runs, and WH_KEYBOARD_LL only
 * with thread 0. Adding or removing a keyboard hook tells the keyboard family, on the GUI thread,
 * whether any remain. CallNextHookEx finds the given hook and calls the next older one of its
 * type.
 */
#include "platform/win/hooks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win/detail/hook_chain.h"
#include "platform/win/gui_thread.h"
#include "platform/win/keyboard_hook.h"
#include "platform/win/core/last_error.h"
#include "platform/win/mouse.h"

namespace {

struct hook_entry {
  HHOOK handle;
  int type;
  HOOKPROC procedure;
};

std::mutex hooks_mutex;
std::vector<hook_entry> hooks;  // newest first
std::uintptr_t last_hook_number = 0;

bool accepted(int hook_type, DWORD thread_id) {
  if (hook_type == WH_MOUSE) return win::gui_thread_initialised() && thread_id == static_cast<DWORD>(getpid());
  return hook_type == WH_KEYBOARD_LL && thread_id == 0;
}

bool any_of_type(int hook_type) {
  std::lock_guard lock(hooks_mutex);
  return std::any_of(hooks.begin(), hooks.end(), [hook_type](const hook_entry& e) { return e.type == hook_type; });
}

void tell_keyboard_family() {
  const bool any = any_of_type(WH_KEYBOARD_LL);
  // run_on_gui_thread waits for the call, or makes it directly on the GUI thread.
  win::run_on_gui_thread([any] { win::detail::keyboard_hooks_changed(any); });
}

// The first hook of the type at or after `it`.
HOOKPROC first_from(std::vector<hook_entry>::const_iterator it, int hook_type) {
  // Callers hold hooks_mutex.
  it = std::find_if(it, hooks.cend(), [hook_type](const hook_entry& e) { return e.type == hook_type; });
  return it == hooks.cend() ? nullptr : it->procedure;
}

}  // namespace

namespace win::detail {

HOOKPROC first_hook(int hook_type) {
  std::lock_guard lock(hooks_mutex);
  return first_from(hooks.cbegin(), hook_type);
}

}  // namespace win::detail

HHOOK SetWindowsHookExW(int hook_type, HOOKPROC procedure, HINSTANCE, DWORD thread_id) {
  if (!procedure || !accepted(hook_type, thread_id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HHOOK handle = nullptr;
  {
    std::lock_guard lock(hooks_mutex);
    // The counter starts at 0 and is incremented first, so the first handle is 1 and never null.
    handle = reinterpret_cast<HHOOK>(++last_hook_number);
    hooks.insert(hooks.begin(), {handle, hook_type, procedure});
  }
  if (hook_type == WH_KEYBOARD_LL) tell_keyboard_family();
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  int type = 0;
  {
    std::lock_guard lock(hooks_mutex);
    const auto it = std::find_if(hooks.begin(), hooks.end(), [hook](const hook_entry& e) { return e.handle == hook; });
    if (it == hooks.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    type = it->type;
    hooks.erase(it);
  }
  if (type == WH_KEYBOARD_LL) tell_keyboard_family();
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  if (!hook) return 0;
  HOOKPROC next = nullptr;
  {
    std::lock_guard lock(hooks_mutex);
    const auto it = std::find_if(hooks.cbegin(), hooks.cend(), [hook](const hook_entry& e) { return e.handle == hook; });
    if (it != hooks.cend()) next = first_from(std::next(it), it->type);
  }
  // Called outside the lock, so the procedure may itself call CallNextHookEx or change hooks.
  return next ? next(code, wparam, lparam) : 0;
}

/*
 * Registers hotkeys on the GUI thread. RegisterHotKey and UnregisterHotKey run their work there
 * through run_on_gui_thread, turning the returned code into SetLastError and a BOOL. The hotkey
 * table is touched only on the GUI thread. An entry is grabbed through the installed grabber when
 * added and released when removed, by id or along with its window. press_hotkey finds the entry
 * for a combination and posts WM_HOTKEY to its window.
 */
#include "platform/win/hotkeys.h"

#include <algorithm>
#include <vector>

#include "platform/win/detail/hotkey_grabber.h"
#include "platform/win/detail/hotkey_registry.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/last_error.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

constexpr UINT reported_modifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
// MOD_NOREPEAT is accepted but takes no part in matching combinations or in the message's lParam.
constexpr UINT known_modifiers = reported_modifiers | MOD_NOREPEAT;

struct hotkey {
  HWND window = nullptr;
  int id = 0;
  UINT modifiers = 0;
  UINT virtual_key = 0;
};

class headless_grabber final : public hotkey_grabber {
 public:
  DWORD grab(UINT, UINT) override { return ERROR_SUCCESS; }
  void release(UINT, UINT) override {}
};

headless_grabber headless;
hotkey_grabber* installed_grabber = &headless;  // GUI thread only

hotkey_grabber& grabber() { return *installed_grabber; }

// GUI thread only.
std::vector<hotkey>& hotkeys() {
  static std::vector<hotkey> table;
  return table;
}

bool same_combination(const hotkey& hotkey, UINT modifiers, UINT virtual_key) {
  return hotkey.virtual_key == virtual_key &&
         (hotkey.modifiers & reported_modifiers) == (modifiers & reported_modifiers);
}

void release(const hotkey& hotkey) { grabber().release(hotkey.modifiers, hotkey.virtual_key); }

bool post_hotkey(const hotkey& hotkey, bool repeat) {
  if (repeat && (hotkey.modifiers & MOD_NOREPEAT)) return false;
  // The lParam carries the modifiers in the low word and the virtual key in the high word.
  return PostMessageW(hotkey.window, WM_HOTKEY, static_cast<WPARAM>(hotkey.id),
                      MAKELPARAM(static_cast<WORD>(hotkey.modifiers & reported_modifiers),
                                 static_cast<WORD>(hotkey.virtual_key))) != FALSE;
}

DWORD register_hotkey(HWND window, int id, UINT modifiers, UINT virtual_key) {
  if (!window || !state_of(window)) return ERROR_INVALID_WINDOW_HANDLE;
  // Only virtual keys 1 through 0xFE are taken.
  if ((modifiers & ~known_modifiers) || virtual_key == 0 || virtual_key > 0xFE) {
    return ERROR_INVALID_PARAMETER;
  }
  auto& table = hotkeys();
  for (const auto& other : table) {
    // Duplicates are a repeated id for the same window, or the same combination on any window;
    // Ctrl+A with MOD_NOREPEAT collides with plain Ctrl+A.
    if ((other.window == window && other.id == id) ||
        same_combination(other, modifiers, virtual_key)) {
      return ERROR_HOTKEY_ALREADY_REGISTERED;
    }
  }
  // The entry is added only when the grab succeeds; otherwise the grabber's error goes to the
  // caller.
  const DWORD grabbed = grabber().grab(modifiers, virtual_key);
  if (grabbed == ERROR_SUCCESS) table.push_back({window, id, modifiers, virtual_key});
  return grabbed;
}

DWORD unregister_hotkey(HWND window, int id) {
  auto& table = hotkeys();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const hotkey& h) { return h.window == window && h.id == id; });
  if (it == table.end()) return ERROR_HOTKEY_NOT_REGISTERED;
  release(*it);
  table.erase(it);
  return ERROR_SUCCESS;
}

// Runs `work` on the GUI thread and turns its error into the caller's result.
template <class Work>
BOOL on_gui_thread_with_error(Work work) {
  // When run_on_gui_thread cannot run the work, this default is what the caller sees.
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;  // no GUI thread: no window either
  run_on_gui_thread([&] { error = work(); });
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

void drop_hotkeys_of(HWND window) {
  std::erase_if(hotkeys(), [window](const hotkey& hotkey) {
    if (hotkey.window != window) return false;
    release(hotkey);
    return true;
  });
}

void set_hotkey_grabber(hotkey_grabber* grabber) {
  // A null grabber restores the headless one, which accepts every grab.
  installed_grabber = grabber ? grabber : &headless;
}

}  // namespace win::detail

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtual_key) {
  return win::detail::on_gui_thread_with_error(
      [=] { return win::detail::register_hotkey(window, id, modifiers, virtual_key); });
}

BOOL UnregisterHotKey(HWND window, int id) {
  return win::detail::on_gui_thread_with_error(
      [=] { return win::detail::unregister_hotkey(window, id); });
}

namespace win {

bool press_hotkey(UINT modifiers, UINT virtual_key, bool repeat) {
  bool posted = false;
  run_on_gui_thread([&] {
    for (const auto& hotkey : detail::hotkeys()) {
      if (detail::same_combination(hotkey, modifiers, virtual_key)) {
        // Registration rejects duplicate combinations, so the first match is the only one.
        posted = detail::post_hotkey(hotkey, repeat);
        return;
      }
    }
  });
  return posted;
}

}  // namespace win

/*
 * Decides, for each key event the hook sees, whether a page text is owed. on_key_event looks up
 * the key's entry, gives its down text once while the entry's first modifier is held, and gives
 * its up text at the next release; all of this runs under the table's mutex, alongside
 * add_key_hook_entry.
 */
#include "app_olvane/key_hook_table.h"

#include "platform/win/hotkeys.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"

namespace {

// The high bit of GetAsyncKeyState's result is set while the key is down at the moment of the
// call.
bool key_down(int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

// Only the entry's first modifier, in this order, is tested; none: never held.
bool modifier_held(UINT modifiers) {
  if (modifiers & MOD_CONTROL) return key_down(VK_CONTROL);
  if (modifiers & MOD_SHIFT) return key_down(VK_SHIFT);
  if (modifiers & MOD_ALT) return key_down(VK_MENU);
  if (modifiers & MOD_WIN) return key_down(VK_LWIN) || key_down(VK_RWIN);
  return false;
}

}  // namespace

bool key_hook_table_t::add_key_hook_entry(const key_hook_entry_t& entry) {
  std::lock_guard lock(mutex_);
  // emplace keeps an entry already stored for the key and reports false, so the first entry
  // registered for a key wins.
  return entries_.emplace(entry.virtual_key, entry).second;
}

std::optional<key_hook_push_t> key_hook_table_t::on_key_event(UINT message, UINT virtual_key) {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(virtual_key);
  if (entry == entries_.end()) return std::nullopt;
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
  // pressed_ is shared by all keys. While one watched key is held, a second one pushes no down
  // text, and the first release of any watched key ends the press.
  if (down && !pressed_ && modifier_held(entry->second.modifiers)) {
    pressed_ = true;
    return key_hook_push_t{entry->second.down_text, true};
  }
  if (up && pressed_) {
    pressed_ = false;
    return key_hook_push_t{entry->second.up_text, false};
  }
  return std::nullopt;
}

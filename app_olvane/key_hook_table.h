#pragma once
// The keys the keyboard hook watches for the pages: per virtual key a key-down text, pushed
// while the key is pressed with the entry's modifier held, and a key-up text, pushed at the next
// release of a watched key. One pressed flag for all keys makes the key-down push one-shot.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/win/types.h"

struct key_hook_entry_t {
  UINT modifiers = 0;  // MOD_* bits; only the first of CONTROL, SHIFT, ALT, WIN is tested
  UINT virtual_key = 0;
  std::string down_text;
  std::string up_text;
};

// A push the hook owes the pages.
struct key_hook_push_t {
  std::string text;
  bool key_down = false;
};

class key_hook_table_t {
 public:
  // False, and the first entry stays, when the key has one already.
  bool add_key_hook_entry(const key_hook_entry_t& entry);
  // What a key event of the hook (WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP, WM_SYSKEYUP) pushes, if
  // anything; updates the pressed flag. The modifier state comes from GetAsyncKeyState.
  std::optional<key_hook_push_t> on_key_event(UINT message, UINT virtual_key);

 private:
  std::mutex mutex_;
  std::unordered_map<UINT, key_hook_entry_t> entries_;
  bool pressed_ = false;
};

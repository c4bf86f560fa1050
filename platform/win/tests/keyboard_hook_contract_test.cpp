// What every keyboard-hook backend shows the same way: each press and release of a key on the
// desktop reaches the hook procedures with its virtual key, Alt turns the messages into
// WM_SYSKEY*, and a removed hook hears nothing.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/windows.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// One call of the hook procedure: its code, the message it got in wParam, and the virtual key and
// LLKHF_* flags from KBDLLHOOKSTRUCT.
struct heard_key {
  int code;
  WPARAM message;
  DWORD virtual_key;
  DWORD flags;
};

// A function-local static, because record_key is a plain hook procedure with no context; it and
// the fixture share this list, and SetUp empties it for each test.
std::vector<heard_key>& heard() {
  static std::vector<heard_key> keys;
  return keys;
}

// For WH_KEYBOARD_LL the lParam points at a KBDLLHOOKSTRUCT. The event is recorded before it is
// passed down the chain.
LRESULT record_key(int code, WPARAM message, LPARAM data) {
  const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  heard().push_back({code, message, key.vkCode, key.flags});
  return CallNextHookEx(nullptr, code, message, data);  // the only hook in these tests
}

template <class Backend>
struct keyboard;

template <>
struct keyboard<backend_contract::headless> {
  // The headless backend ignores the keysym. It marks Alt as held before raising its event, so the
  // raised keys and GetAsyncKeyState both see Alt down.
  static void press(int virtual_key, KeySym, bool down) {
    if (virtual_key == VK_MENU) win::set_key_state(VK_MENU, down);
    win::raise_key_event(static_cast<DWORD>(virtual_key), 0, down);
  }
};

// Pressed on the display through XTest, as a user would.
template <>
struct keyboard<backend_contract::gtk> {
  // Ignores the virtual key and maps the keysym to a keycode in the display's keymap. XSync
  // flushes the fake event to the server before the test starts pumping for it.
  static void press(int, KeySym keysym, bool down) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
    XSync(display, False);
  }
};

template <class Backend>
class keyboard_hook_contract_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    // Without this, keys heard in an earlier test would count toward heard_of in this one.
    heard().clear();
  }
  void TearDown() override {
    // Removes a hook still installed; the removal test sets hook_ to null once it has removed it,
    // so the handle is not removed a second time.
    if (hook_) UnhookWindowsHookEx(hook_);
    backend_contract::gui_thread_test<Backend>::TearDown();
  }
  void hook() {
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, record_key, nullptr, 0);
    ASSERT_NE(hook_, nullptr);
  }
  void press(int virtual_key, KeySym keysym, bool down) { keyboard<Backend>::press(virtual_key, keysym, down); }
  // Waits for `count` events of the key.
  bool heard_of(DWORD virtual_key, std::size_t count) {
    // Counts the entries for this virtual key and uses >= so extra events do not hide a match;
    // pump_until returns false if the count is not reached in time.
    return this->pump_until([&] {
      return static_cast<std::size_t>(std::count_if(heard().begin(), heard().end(), [&](const heard_key& key) {
               return key.virtual_key == virtual_key;
             })) >= count;
    });
  }
  // Kept in arrival order, so index 0 is the press and index 1 the release.
  std::vector<heard_key> of(DWORD virtual_key) const {
    std::vector<heard_key> keys;
    for (const auto& key : heard())
      if (key.virtual_key == virtual_key) keys.push_back(key);
    return keys;
  }

  HHOOK hook_ = nullptr;
};
TYPED_TEST_SUITE(keyboard_hook_contract_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(keyboard_hook_contract_test, a_press_and_its_release_reach_the_hook) {
  this->hook();
  this->press(VK_F1, XK_F1, true);
  this->press(VK_F1, XK_F1, false);
  ASSERT_TRUE(this->heard_of(VK_F1, 2));
  const auto keys = this->of(VK_F1);
  EXPECT_EQ(keys[0].code, HC_ACTION);
  EXPECT_EQ(keys[0].message, static_cast<WPARAM>(WM_KEYDOWN));
  EXPECT_EQ(keys[0].flags & LLKHF_UP, 0u);
  EXPECT_EQ(keys[1].message, static_cast<WPARAM>(WM_KEYUP));
  EXPECT_NE(keys[1].flags & LLKHF_UP, 0u);
}

TYPED_TEST(keyboard_hook_contract_test, keys_under_alt_are_system_keys) {
  this->hook();
  this->press(VK_MENU, XK_Alt_L, true);
  // Waits until Alt reads as down before pressing A, so A is classed under Alt even when the fake
  // events arrive later.
  ASSERT_TRUE(this->pump_until([] { return (GetAsyncKeyState(VK_MENU) & 0x8000) != 0; }));
  this->press('A', XK_a, true);
  this->press('A', XK_a, false);
  this->press(VK_MENU, XK_Alt_L, false);
  ASSERT_TRUE(this->heard_of('A', 2));
  const auto keys = this->of('A');
  EXPECT_EQ(keys[0].message, static_cast<WPARAM>(WM_SYSKEYDOWN));
  EXPECT_NE(keys[0].flags & LLKHF_ALTDOWN, 0u);
  EXPECT_EQ(keys[1].message, static_cast<WPARAM>(WM_SYSKEYUP));
  // Checks that Alt is seen as released again, so no later test starts with Alt held.
  EXPECT_TRUE(this->pump_until([] { return (GetAsyncKeyState(VK_MENU) & 0x8000) == 0; }));
}

TYPED_TEST(keyboard_hook_contract_test, a_removed_hook_hears_nothing_and_cannot_be_removed_again) {
  this->hook();
  ASSERT_TRUE(UnhookWindowsHookEx(this->hook_));
  // The handle no longer names a hook, so a second removal fails.
  EXPECT_FALSE(UnhookWindowsHookEx(this->hook_));
  // Null before hook() stores the new handle, so TearDown cannot remove the old handle; the old
  // value is kept for the comparison below.
  const HHOOK removed = std::exchange(this->hook_, nullptr);
  // A second hook hears the next key; the removed one does not.
  this->hook();
  EXPECT_NE(this->hook_, removed);
  this->press(VK_F5, XK_F5, true);
  this->press(VK_F5, XK_F5, false);
  ASSERT_TRUE(this->heard_of(VK_F5, 2));
  // The predicate is never true, so this pumps for the full 100 ms and lets any late or duplicate
  // calls arrive before counting.
  this->pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(this->of(VK_F5).size(), 2u) << "one hook, one call per event";
}

// Three refusals: a thread-level WH_KEYBOARD type, a null procedure, and a nonzero thread id for a
// low-level hook. The last error is read after the last call, so it reflects the thread-id case.
TYPED_TEST(keyboard_hook_contract_test, only_global_keyboard_hooks_are_installed) {
  constexpr int WH_KEYBOARD = 2;
  EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD, record_key, nullptr, 0), nullptr);
  EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD_LL, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD_LL, record_key, nullptr, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

// Hotkeys on both backends: the table of registrations and the WM_HOTKEY they post (on GTK each
// registration also grabs its combination on the X root window).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win/tests/hotkey_windows.h"
#include "platform/win/windows.h"
#include "platform/win/tests/backend_contract.h"

namespace {

using hotkey_test::hotkey_message;

// Function keys have consecutive virtual keys, so VK_F1 plus 1 is F2 and VK_F1 plus 10 is F11.
constexpr UINT vk_f2 = VK_F1 + 1;
constexpr UINT vk_f11 = VK_F1 + 10;

// Typed over the backend, so TYPED_TEST_SUITE runs every test once per backend. Each of the two
// windows files its hotkey messages into its own vector.
template <class Backend>
class hotkeys_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  using base = backend_contract::gui_thread_test<Backend>;
  void SetUp() override {
    base::SetUp();
    // The windows are made after the base SetUp. TearDown destroys them only after the base
    // TearDown has run.
    windows.emplace();
    first = windows->create(first_received);
    second = windows->create(second_received);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
  }
  void TearDown() override {
    base::TearDown();
    windows.reset();
  }
  // Runs what the presses posted.
  void deliver() { win::pump_messages(); }

  std::optional<hotkey_test::hotkey_windows> windows;
  HWND first = nullptr;
  HWND second = nullptr;
  std::vector<hotkey_message> first_received;
  std::vector<hotkey_message> second_received;
};
TYPED_TEST_SUITE(hotkeys_test, backend_contract::both_backends, backend_contract::backend_name);

// Four registrations on two windows. 'Q' is registered twice with different modifiers, and each
// press reaches only its own window.
TYPED_TEST(hotkeys_test, a_pressed_hotkey_posts_its_id_modifiers_and_key_to_its_window) {
  ASSERT_TRUE(RegisterHotKey(this->first, 1005, MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT, VK_F5));
  ASSERT_TRUE(RegisterHotKey(this->second, 1006, MOD_NOREPEAT | MOD_ALT, 'M'));
  ASSERT_TRUE(RegisterHotKey(this->second, 7, 0, 'Q')) << "a bare letter is a hotkey too";
  ASSERT_TRUE(RegisterHotKey(this->first, 8, MOD_WIN, 'Q')) << "same key, other modifiers";

  // press_hotkey returns whether the combination matched a registration. The WM_HOTKEY it posts
  // arrives only when deliver pumps.
  EXPECT_TRUE(win::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_F5));
  EXPECT_TRUE(win::press_hotkey(MOD_ALT, 'M'));
  EXPECT_TRUE(win::press_hotkey(0, 'Q'));
  EXPECT_TRUE(win::press_hotkey(MOD_WIN, 'Q'));
  // Ctrl+F5 without Shift does not match the Ctrl+Shift+F5 registration, so no message is posted.
  EXPECT_FALSE(win::press_hotkey(MOD_CONTROL, VK_F5)) << "only the exact combination";
  EXPECT_FALSE(win::press_hotkey(MOD_ALT, 'N'));
  this->deliver();

  // MOD_NOREPEAT is not reported: the low word holds the four modifier keys only.
  EXPECT_EQ(this->first_received, (std::vector<hotkey_message>{{1005, MOD_CONTROL | MOD_SHIFT, VK_F5},
                                                          {8, MOD_WIN, 'Q'}}));
  // Each window receives its messages in the order the keys were pressed.
  EXPECT_EQ(this->second_received, (std::vector<hotkey_message>{{1006, MOD_ALT, 'M'}, {7, 0, 'Q'}}));
}

// The third argument marks the press as an auto-repeat. The MOD_NOREPEAT registration refuses the
// repeat, so F1 arrives once and F2 arrives twice.
TYPED_TEST(hotkeys_test, auto_repeat_posts_again_unless_the_hotkey_has_no_repeat) {
  ASSERT_TRUE(RegisterHotKey(this->first, 1, MOD_NOREPEAT | MOD_CONTROL, VK_F1));
  ASSERT_TRUE(RegisterHotKey(this->first, 2, MOD_CONTROL, vk_f2));
  EXPECT_TRUE(win::press_hotkey(MOD_CONTROL, VK_F1));
  EXPECT_FALSE(win::press_hotkey(MOD_CONTROL, VK_F1, true));
  EXPECT_TRUE(win::press_hotkey(MOD_CONTROL, vk_f2));
  EXPECT_TRUE(win::press_hotkey(MOD_CONTROL, vk_f2, true));
  this->deliver();
  EXPECT_EQ(this->first_received, (std::vector<hotkey_message>{{1, MOD_CONTROL, VK_F1},
                                                          {2, MOD_CONTROL, vk_f2},
                                                          {2, MOD_CONTROL, vk_f2}}));
}

TYPED_TEST(hotkeys_test, refused_registrations_say_why_and_change_nothing) {
  ASSERT_TRUE(RegisterHotKey(this->first, 1, MOD_CONTROL | MOD_NOREPEAT, 'A'));
  // Creating and then destroying a window gives a handle that no longer names a window.
  const HWND destroyed = this->windows->create(this->second_received);
  DestroyWindow(destroyed);
  struct refused_case {
    const char* what;
    HWND window;
    int id;
    UINT modifiers;
    UINT virtual_key;
    DWORD error;
  };
  // Each row is one refused call and the error it must leave. Every row except the first uses a
  // combination that is not registered, so a wrongly accepted call would show up in the presses
  // below.
  const refused_case cases[] = {
      {"same id for the same window", this->first, 1, MOD_ALT, 'B', ERROR_HOTKEY_ALREADY_REGISTERED},
      {"same combination, other window", this->second, 2, MOD_CONTROL, 'A',
       ERROR_HOTKEY_ALREADY_REGISTERED},
      {"no window", nullptr, 3, MOD_ALT, 'C', ERROR_INVALID_WINDOW_HANDLE},
      {"a dead window", destroyed, 3, MOD_ALT, 'C', ERROR_INVALID_WINDOW_HANDLE},
      {"unknown modifier bits", this->first, 3, 0x0010, 'C', ERROR_INVALID_PARAMETER},
      {"no key", this->first, 3, MOD_ALT, 0, ERROR_INVALID_PARAMETER},
      {"a key beyond the virtual keys", this->first, 3, MOD_ALT, 0x100, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // The error is reset before each call, so a code left over from the previous case cannot
    // satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(c.window, c.id, c.modifiers, c.virtual_key)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // After all the refusals only Ctrl+A still fires. None of the refused calls registered Alt+B or
  // Alt+C.
  EXPECT_TRUE(win::press_hotkey(MOD_CONTROL, 'A'));
  EXPECT_FALSE(win::press_hotkey(MOD_ALT, 'B'));
  EXPECT_FALSE(win::press_hotkey(MOD_ALT, 'C'));
  this->deliver();
  EXPECT_EQ(this->first_received, (std::vector<hotkey_message>{{1, MOD_CONTROL, 'A'}}));
  EXPECT_TRUE(this->second_received.empty());
  // Id 1 is already taken on the first window, yet the second window may use it.
  EXPECT_TRUE(RegisterHotKey(this->second, 1, MOD_ALT, 'B')) << "ids belong to their window";
}

TYPED_TEST(hotkeys_test, unregistering_frees_the_id_and_the_combination) {
  ASSERT_TRUE(RegisterHotKey(this->first, 1001, MOD_SHIFT, VK_F12));
  ASSERT_TRUE(RegisterHotKey(this->first, 1002, MOD_SHIFT, vk_f11));
  SetLastError(0);
  // Ids are looked up per window, so the second window cannot remove the first window's 1001.
  EXPECT_FALSE(UnregisterHotKey(this->second, 1001)) << "another window's id";
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
  ASSERT_TRUE(UnregisterHotKey(this->first, 1001));
  EXPECT_FALSE(UnregisterHotKey(this->first, 1001)) << "twice";
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);

  EXPECT_FALSE(win::press_hotkey(MOD_SHIFT, VK_F12));
  EXPECT_TRUE(win::press_hotkey(MOD_SHIFT, vk_f11)) << "the other hotkey stays";
  // Once unregistered, Shift+F12 can go to another window, and the first window can reuse id 1001
  // for a different combination.
  ASSERT_TRUE(RegisterHotKey(this->second, 1001, MOD_SHIFT, VK_F12)) << "the combination is free";
  ASSERT_TRUE(RegisterHotKey(this->first, 1001, MOD_ALT, VK_F12)) << "the id is free";
  EXPECT_TRUE(win::press_hotkey(MOD_SHIFT, VK_F12));
  this->deliver();
  // The first window's list has only the F11 press made before the re-registrations; its new
  // Alt+F12 is never pressed.
  EXPECT_EQ(this->first_received, (std::vector<hotkey_message>{{1002, MOD_SHIFT, vk_f11}}));
  EXPECT_EQ(this->second_received, (std::vector<hotkey_message>{{1001, MOD_SHIFT, VK_F12}}));
}

TYPED_TEST(hotkeys_test, a_destroyed_window_loses_its_hotkeys_and_its_children_theirs) {
  // This child of the first window uses the recording class. Destroying the parent must drop the
  // child's hotkey along with the parent's own.
  const HWND child = CreateWindowExW(0, shell_test::recording_windows::class_name, L"", WS_CHILD, 0, 0, 5, 5,
                                     this->first, nullptr, nullptr, nullptr);
  ASSERT_TRUE(RegisterHotKey(this->first, 1, MOD_ALT, 'X'));
  ASSERT_TRUE(RegisterHotKey(child, 1, MOD_ALT, 'Y'));
  ASSERT_TRUE(RegisterHotKey(this->second, 1, MOD_ALT, 'Z'));
  ASSERT_TRUE(DestroyWindow(this->first));
  EXPECT_FALSE(win::press_hotkey(MOD_ALT, 'X'));
  EXPECT_FALSE(win::press_hotkey(MOD_ALT, 'Y'));
  EXPECT_TRUE(win::press_hotkey(MOD_ALT, 'Z'));
  // Alt+X is free again even though the second window never used it.
  EXPECT_TRUE(RegisterHotKey(this->second, 2, MOD_ALT, 'X')) << "the combination is free again";
}

TYPED_TEST(hotkeys_test, calls_from_another_thread_run_on_the_gui_thread_and_keep_their_error) {
  BOOL registered = FALSE;
  BOOL duplicate = TRUE;
  DWORD duplicate_error = 0;
  std::atomic<bool> unregistered{false};
  // The caller thread reads GetLastError itself, so the error of a call carried out on the GUI
  // thread must reach the thread that made the call.
  std::thread caller([&] {
    registered = RegisterHotKey(this->first, 9, MOD_CONTROL, 'K');
    duplicate = RegisterHotKey(this->second, 10, MOD_CONTROL, 'K');
    duplicate_error = GetLastError();
    win::press_hotkey(MOD_CONTROL, 'K');
    unregistered = UnregisterHotKey(this->first, 9) == TRUE;
  });
  // This thread pumps while it waits for the caller, so the calls handed to the GUI thread can
  // run. The join comes only after the caller has finished.
  ASSERT_TRUE(this->pump_until([&] { return unregistered.load(); }));
  caller.join();
  EXPECT_TRUE(registered);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(duplicate_error, ERROR_HOTKEY_ALREADY_REGISTERED);
  // The WM_HOTKEY posted before the unregistration still arrives, because it was already queued.
  this->deliver();
  EXPECT_EQ(this->first_received, (std::vector<hotkey_message>{{9, MOD_CONTROL, 'K'}}));
}

}  // namespace

// Hotkeys on the gtk backend (needs X): key grabs on the root window, presses made through
// XTest, and grabs held by another X client.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/win/gtk/x11_errors.h"
#include "platform/win/tests/hotkey_windows.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using hotkey_test::hotkey_message;

// The virtual key of function key `n`.
constexpr WORD vk_f(int n) { return static_cast<WORD>(VK_F1 + n - 1); }

// Another X client: presses keys and grabs combinations on its own connection.
class other_client {
 public:
  other_client() : display_(XOpenDisplay(nullptr)) {}
  ~other_client() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }
  unsigned keycode(KeySym key) const { return XKeysymToKeycode(display_, key); }
  unsigned num_lock() const { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

  // Presses the keys in order and releases them in reverse order.
  void press(const std::vector<KeySym>& keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(display_, keycode(key), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      XTestFakeKeyEvent(display_, keycode(*it), False, CurrentTime);
    }
    XSync(display_, False);
  }
  // Grabs the combination on the root window; the X error it caused (0: granted).
  int grab(KeySym key, unsigned modifiers) {
    call_ = {this, keycode(key), modifiers, true};
    return win::detail::x11_error_of(run, &call_);
  }
  void ungrab(KeySym key, unsigned modifiers) {
    call_ = {this, keycode(key), modifiers, false};
    win::detail::x11_error_of(run, &call_);
  }

 private:
  struct call {
    other_client* client;
    unsigned keycode;
    unsigned modifiers;
    bool grab;
  };
  static void run(void* context) {
    const auto& c = *static_cast<call*>(context);
    Display* display = c.client->display_;
    if (c.grab) {
      XGrabKey(display, static_cast<int>(c.keycode), c.modifiers, DefaultRootWindow(display), False,
               GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display, static_cast<int>(c.keycode), c.modifiers, DefaultRootWindow(display));
    }
    XSync(display, False);
  }

  Display* display_;
  call call_{};
};

class hotkeys_x11_test : public test_support::gui_thread_test {
 protected:
  hotkeys_x11_test() : gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(other.connected());
    windows.emplace();
    window = windows->create(received);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    gui_thread_test::TearDown();
    windows.reset();
  }

  other_client other;
  std::optional<hotkey_test::hotkey_windows> windows;
  HWND window = nullptr;
  std::vector<hotkey_message> received;
};

TEST_F(hotkeys_x11_test, a_registered_combination_pressed_anywhere_reaches_the_window) {
  ASSERT_TRUE(RegisterHotKey(window, 1005, MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT, VK_F5));
  ASSERT_TRUE(RegisterHotKey(window, 1006, MOD_NOREPEAT, 'Q')) << "a bare letter";
  ASSERT_TRUE(RegisterHotKey(window, 1007, MOD_ALT, vk_f(6)));

  // Not the combination (Shift is missing). The other client takes it, so that it does not reach
  // whichever window of the shared display has the focus (Ctrl+F5 reloads a browser).
  ASSERT_EQ(other.grab(XK_F5, ControlMask), 0);
  other.press({XK_Control_L, XK_F5});
  other.ungrab(XK_F5, ControlMask);
  other.press({XK_Control_L, XK_Shift_L, XK_F5});
  other.press({XK_q});
  other.press({XK_Alt_L, XK_F6});
  const std::vector<hotkey_message> expected{
      {1005, MOD_CONTROL | MOD_SHIFT, VK_F5}, {1006, 0, 'Q'}, {1007, MOD_ALT, vk_f(6)}};
  ASSERT_TRUE(pump_until([&] { return received.size() >= expected.size(); }));
  EXPECT_EQ(received, expected);
}

TEST_F(hotkeys_x11_test, the_grab_covers_every_lock_state_until_unregistered_or_destroyed) {
  const unsigned locks[] = {0, LockMask, other.num_lock(), LockMask | other.num_lock()};
  for (const bool by_destroying : {false, true}) {
    SCOPED_TRACE(by_destroying ? "destroyed" : "unregistered");
    HWND owner = by_destroying ? windows->create(received) : window;
    ASSERT_TRUE(RegisterHotKey(owner, 3, MOD_ALT | MOD_SHIFT, vk_f(9)));
    for (unsigned lock : locks) {
      EXPECT_EQ(other.grab(XK_F9, Mod1Mask | ShiftMask | lock), BadAccess) << "locks " << lock;
    }
    ASSERT_TRUE(by_destroying ? DestroyWindow(owner) : UnregisterHotKey(owner, 3));
    for (unsigned lock : locks) {
      EXPECT_EQ(other.grab(XK_F9, Mod1Mask | ShiftMask | lock), 0) << "locks " << lock;
      other.ungrab(XK_F9, Mod1Mask | ShiftMask | lock);
    }
  }
}

TEST_F(hotkeys_x11_test, a_combination_another_client_holds_is_refused_and_nothing_stays_grabbed) {
  // The other client holds only the Caps Lock variant: the plain one would be granted first.
  ASSERT_EQ(other.grab(XK_F10, ControlMask | LockMask), 0);
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(window, 4, MOD_NOREPEAT | MOD_CONTROL, vk_f(10)));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  EXPECT_EQ(other.grab(XK_F10, ControlMask), 0) << "the plain variant was released";
  other.ungrab(XK_F10, ControlMask);
  other.ungrab(XK_F10, ControlMask | LockMask);

  EXPECT_TRUE(RegisterHotKey(window, 4, MOD_NOREPEAT | MOD_CONTROL, vk_f(10)))
      << "free once the other client lets go; the failed id was not kept";
  other.press({XK_Control_L, XK_F10});
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<hotkey_message>{{4, MOD_CONTROL, vk_f(10)}}));
}

}  // namespace

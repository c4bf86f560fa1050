// Input messages: lParam packing, GDK key events as window messages, hit testing, key state.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "platform/win/gtk/gtk_input.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

TEST(key_lparam, packs_and_unpacks_every_field) {
  // The packed value follows the WM_KEYDOWN lParam layout: bits 0-15 hold the repeat count, 16-23
  // the scan code, 24 the extended flag, 29 Alt, 30 the previous state and 31 the transition. The
  // cases cover no flags, three flags and all four, so a field that lands on a neighbour's bits
  // fails the round trip.
  const win::key_flags cases[] = {
      {1, 0x1C, false, false, false, false},
      {3, 0x48, true, true, true, false},
      {1, 0x38, true, true, true, true},
  };
  for (const auto& flags : cases) {
    const auto back = win::unpack_key_lparam(win::pack_key_lparam(flags));
    EXPECT_EQ(back.repeat_count, flags.repeat_count);
    EXPECT_EQ(back.scan_code, flags.scan_code);
    EXPECT_EQ(back.extended, flags.extended);
    EXPECT_EQ(back.alt_down, flags.alt_down);
    EXPECT_EQ(back.was_down, flags.was_down);
    EXPECT_EQ(back.releasing, flags.releasing);
  }
  // Enter on the key pad: the extended bit is bit 24.
  EXPECT_EQ(win::pack_key_lparam({1, 0x1C, true, false, false, false}), 0x011C0001);
  // GET_X_LPARAM sign-extends the low word, so -5 comes back only if it is packed as a 16-bit
  // two's-complement value; LOWORD would read it as 65531.
  const LPARAM point = win::pack_point_lparam(-5, 300);
  EXPECT_EQ(GET_X_LPARAM(point), -5);
  EXPECT_EQ(GET_Y_LPARAM(point), 300);
}

// Value-initialisation leaves every other field, such as window, time and string, zero or null, so
// only the fields set here can shape the messages.
GdkEventKey key_event(GdkEventType type, guint keyval, guint state, guint16 keycode) {
  GdkEventKey event{};
  event.type = type;
  event.keyval = keyval;
  event.state = state;
  event.hardware_keycode = keycode;
  return event;
}

TEST(key_messages, presses_releases_and_characters) {
  struct expected_message {
    UINT message;
    WPARAM wparam;
  };
  struct key_case {
    GdkEventKey event;
    std::vector<expected_message> messages;
  };
  // The cases show that letters always get the uppercase ASCII virtual key, while WM_CHAR carries
  // the shifted or unshifted character. F keys, arrows and Ctrl+C produce no WM_CHAR.
  // GDK_MOD1_MASK (Alt) turns the pair into WM_SYSKEY*. Return, Linefeed and key-pad Enter all
  // become VK_RETURN with a carriage return.
  const key_case cases[] = {
      {key_event(GDK_KEY_PRESS, GDK_KEY_a, 0, 38), {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_A, GDK_SHIFT_MASK, 38), {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}}},
      {key_event(GDK_KEY_RELEASE, GDK_KEY_a, 0, 38), {{WM_KEYUP, 'A'}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_F5, 0, 71), {{WM_KEYDOWN, VK_F5}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_F12, 0, 96), {{WM_KEYDOWN, VK_F12}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_F4, GDK_MOD1_MASK, 70), {{WM_SYSKEYDOWN, VK_F4}}},
      {key_event(GDK_KEY_RELEASE, GDK_KEY_F4, GDK_MOD1_MASK, 70), {{WM_SYSKEYUP, VK_F4}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_c, GDK_CONTROL_MASK, 54), {{WM_KEYDOWN, 'C'}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_Return, 0, 36), {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 0x0D}}},
      // Text typed through XTEST ends its lines with the line feed key; the key pad has its own Enter.
      {key_event(GDK_KEY_PRESS, GDK_KEY_Linefeed, 0, 109), {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 0x0D}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_KP_Enter, 0, 104), {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 0x0D}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_Escape, 0, 9), {{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 0x1B}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_KP_7, 0, 79), {{WM_KEYDOWN, VK_NUMPAD0 + 7}, {WM_CHAR, '7'}}},
      {key_event(GDK_KEY_PRESS, GDK_KEY_Left, 0, 113), {{WM_KEYDOWN, VK_LEFT}}},
  };
  for (const auto& entry : cases) {
    // A false second argument gives presses that were not down before; the Left check below passes
    // true.
    const auto messages = win::key_messages_of(entry.event, false);
    // ASSERT rather than EXPECT, so a short message list stops the case before the loop indexes
    // past it; the keyval names the failing case.
    ASSERT_EQ(messages.size(), entry.messages.size()) << entry.event.keyval;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].message, entry.messages[i].message) << entry.event.keyval;
      EXPECT_EQ(messages[i].wparam, entry.messages[i].wparam) << entry.event.keyval;
    }
  }
  // A press with true for the second argument reads back with the previous-state bit set. The
  // arrow key carries the extended flag and the scan code the translation gives it.
  const auto left = win::unpack_key_lparam(
      win::key_messages_of(key_event(GDK_KEY_PRESS, GDK_KEY_Left, 0, 113), true)[0].lparam);
  EXPECT_TRUE(left.extended);
  EXPECT_TRUE(left.was_down);
  EXPECT_EQ(left.scan_code, 105);
  // A release sets the transition and previous-state bits even when false is passed, since a
  // released key was down.
  const auto released = win::unpack_key_lparam(
      win::key_messages_of(key_event(GDK_KEY_RELEASE, GDK_KEY_a, 0, 38), false)[0].lparam);
  EXPECT_TRUE(released.releasing);
  EXPECT_TRUE(released.was_down);
}

class input_test : public test_support::gui_thread_test {};

// In GetKeyState the 0x8000 bit means down and bit 0 means toggled. The third argument of
// set_key_state sets the toggle apart from the down state, so NumLock reads as up but toggled. A
// key never set, here Control, reads 0.
TEST_F(input_test, key_state_reports_down_and_toggled_bits) {
  win::set_key_state(VK_SHIFT, true);
  win::set_key_state(VK_NUMLOCK, false, true);
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

}  // namespace

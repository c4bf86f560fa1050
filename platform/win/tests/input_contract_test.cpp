// What every input backend shows the same way: the key state of held and free keys, and a
// cursor that lies on a monitor.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/windows.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

template <class Backend>
struct shift_key;

template <>
struct shift_key<backend_contract::headless> {
  static void hold(bool down) { win::set_key_state(VK_SHIFT, down); }
};

// Pressed on the display through XTest, as a user would.
template <>
struct shift_key<backend_contract::gtk> {
  static void hold(bool down) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), down ? True : False, CurrentTime);
    XSync(display, False);
  }
};

template <class Backend>
class input_contract_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  void TearDown() override {
    if (!this->IsSkipped()) shift_key<Backend>::hold(false);
    backend_contract::gui_thread_test<Backend>::TearDown();
  }
  bool shift_down() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
};
TYPED_TEST_SUITE(input_contract_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(input_contract_test, a_held_key_reads_down_and_free_keys_up) {
  for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LBUTTON, VK_RBUTTON}) {
    EXPECT_EQ(GetKeyState(key) & 0x8000, 0) << key;
    EXPECT_EQ(GetAsyncKeyState(key), 0) << key;
  }
  shift_key<TypeParam>::hold(true);
  ASSERT_TRUE(this->pump_until([&] { return this->shift_down(); }));
  EXPECT_EQ(static_cast<unsigned short>(GetAsyncKeyState(VK_SHIFT)), 0x8000u);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0) << "only the held key";

  shift_key<TypeParam>::hold(false);
  EXPECT_TRUE(this->pump_until([&] { return !this->shift_down(); }));
}

TYPED_TEST(input_contract_test, the_cursor_lies_on_a_monitor) {
  POINT cursor{-1, -1};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_NE(MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_FALSE(GetCursorPos(nullptr));
}

}  // namespace

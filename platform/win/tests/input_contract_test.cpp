// What every input backend shows the same way: the key state of held and free keys, a cursor
// that lies on a monitor, the window under a point.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <utility>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/windows.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Declared only: each backend supplies its own way to hold Shift.
template <class Backend>
struct shift_key;

template <>
struct shift_key<backend_contract::headless> {
  // The headless backend sets the key state directly, with no input device involved.
  static void hold(bool down) { win::set_key_state(VK_SHIFT, down); }
};

// Pressed on the display through XTest, as a user would.
template <>
struct shift_key<backend_contract::gtk> {
  static void hold(bool down) {
    // The fake event goes through the default GDK display's X connection. XSync sends it before
    // hold returns.
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), down ? True : False, CurrentTime);
    XSync(display, False);
  }
};

template <class Backend>
class input_contract_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  // Shift is released even when a test fails, so it is never left held for the next test.
  void TearDown() override {
    if (!this->IsSkipped()) shift_key<Backend>::hold(false);
    backend_contract::gui_thread_test<Backend>::TearDown();
  }
  // The high bit, 0x8000, of GetKeyState means the key is down.
  bool shift_down() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
};
TYPED_TEST_SUITE(input_contract_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(input_contract_test, a_held_key_reads_down_and_free_keys_up) {
  for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LBUTTON, VK_RBUTTON}) {
    // Precondition: none of these keys or buttons may already be down.
    EXPECT_EQ(GetKeyState(key) & 0x8000, 0) << key;
    EXPECT_EQ(GetAsyncKeyState(key), 0) << key;
  }
  shift_key<TypeParam>::hold(true);
  ASSERT_TRUE(this->pump_until([&] { return this->shift_down(); }));
  // The cast keeps the SHORT from turning negative. The result must be exactly the down bit, with
  // no other bit set.
  EXPECT_EQ(static_cast<unsigned short>(GetAsyncKeyState(VK_SHIFT)), 0x8000u);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0) << "only the held key";

  shift_key<TypeParam>::hold(false);
  EXPECT_TRUE(this->pump_until([&] { return !this->shift_down(); }));
}

TYPED_TEST(input_contract_test, the_cursor_lies_on_a_monitor) {
  POINT cursor{-1, -1};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_NE(MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL), nullptr);
  // A null output pointer makes the call fail.
  EXPECT_FALSE(GetCursorPos(nullptr));
}

TYPED_TEST(input_contract_test, window_from_point_finds_the_topmost_deepest_visible_window) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"InputTest";
  RegisterClassExW(&window_class);
  const auto create = [](HWND parent, DWORD style, int x, int y, int w, int h) {
    return CreateWindowExW(0, L"InputTest", L"", style | WS_VISIBLE, x, y, w, h, parent, nullptr,
                           nullptr, nullptr);
  };
  // In screen terms front covers 100 to 200 and its child covers 110 to 130, so 115,115 falls on
  // the child and 150,150 on front. The hidden child at 300 to 350 is passed over, so 310,310
  // finds back. 600,600 lies outside every window.
  HWND back = create(nullptr, WS_POPUP, 0, 0, 500, 500);
  HWND front = create(nullptr, WS_POPUP, 100, 100, 100, 100);
  HWND child = create(front, WS_CHILD, 10, 10, 20, 20);
  HWND hidden = create(back, WS_CHILD, 300, 300, 50, 50);
  ShowWindow(hidden, SW_HIDE);
  EXPECT_EQ(WindowFromPoint({115, 115}), child);
  EXPECT_EQ(WindowFromPoint({150, 150}), front);
  EXPECT_EQ(WindowFromPoint({310, 310}), back);
  EXPECT_EQ(WindowFromPoint({600, 600}), nullptr);
}

TYPED_TEST(input_contract_test, the_window_losing_the_capture_hears_who_took_it) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"CaptureTest";
  RegisterClassExW(&window_class);
  HWND first = CreateWindowExW(0, L"CaptureTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExW(0, L"CaptureTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::vector<std::pair<HWND, LPARAM>> changes;
  for (HWND window : {first, second}) {
    // The procedure returned by this first call is the one the recording procedure forwards to.
    auto previous = win::subclass_window(window, nullptr);
    win::subclass_window(window, [&changes, previous](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_CAPTURECHANGED) changes.emplace_back(hwnd, lparam);
      return previous(hwnd, message, wparam, lparam);
    });
  }
  // No window held the capture, so nothing is returned.
  EXPECT_EQ(SetCapture(first), nullptr);
  SetCapture(first);
  EXPECT_TRUE(changes.empty()) << "taking it again changes nothing";
  // The window losing the capture is sent WM_CAPTURECHANGED, and its lParam names the new holder.
  // ReleaseCapture then sends the holder one more with an lParam of 0.
  EXPECT_EQ(SetCapture(second), first);
  EXPECT_EQ(GetCapture(), second);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(changes, (std::vector<std::pair<HWND, LPARAM>>{{first, reinterpret_cast<LPARAM>(second)}, {second, 0}}));
  DestroyWindow(first);  // their procedures refer to this test's locals
  DestroyWindow(second);
}

}  // namespace

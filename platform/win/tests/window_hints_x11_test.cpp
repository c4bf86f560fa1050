// What the window manager reads of a shown window: its icons and its taskbar hints.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/test_pictures.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

class window_hints_x11_test : public test_support::gui_thread_test {
 protected:
  window_hints_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    // Windows get a caption so the window manager decorates them, then are moved to 20,20 at 120 x
    // 80.
    window = windows.create(received, WM_USER, nullptr, WS_POPUP | WS_CAPTION);
    MoveWindow(window, 20, 20, 120, 80, TRUE);
  }
  std::vector<long> property(const char* name, Atom type) {
    // Properties are read from the X window behind the HWND, not from the HWND.
    return screen.property(test_support::x_window_of(window), name, type);
  }
  bool has_state(const char* state) { return screen.has_state(test_support::x_window_of(window), state); }

  test_support::x11_screen screen;
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND window = nullptr;
};

TEST_F(window_hints_x11_test, wm_seticon_gives_the_window_its_pictures) {
  ASSERT_TRUE(win::add_icon_resource(190, test_pictures::png(32, 32, 0xFF0000FF)));
  HICON small = nullptr;
  // The same 32 x 32 resource gives a 16 x 16 small icon and a default-size big icon.
  ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(190), 16, 16, &small), S_OK);
  HICON big = LoadIconW(nullptr, MAKEINTRESOURCEW(190));
  // The window is shown first, so the icons go to an X window that already exists.
  ShowWindow(window, SW_SHOW);
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  std::vector<long> icons;
  // Each picture is width, height, then width * height pixels: 2 + 256 + 2 + 1024 = 1284 longs for
  // 16 x 16 and 32 x 32.
  ASSERT_TRUE(pump_until([&] { return (icons = property("_NET_WM_ICON", XA_CARDINAL)).size() == 2 + 16 * 16 + 2 + 32 * 32;
  }));
  // Width, height, then ARGB pixels, for each picture.
  std::vector<std::pair<long, long>> sizes;
  // The walk jumps from one header to the next. At 0 it reads 16 x 16 and moves to 258, at 258 it
  // reads 32 x 32 and moves to 1284, which ends the loop. The first pixel of each picture is
  // checked.
  for (std::size_t at = 0; at + 2 <= icons.size(); at += 2 + icons[at] * icons[at + 1]) {
    sizes.emplace_back(icons[at], icons[at + 1]);
    // The resource colour 0xFF0000FF is expected back as ARGB 0xFFFF0000. Only the low 32 bits are
    // compared, because each item arrives in a long.
    EXPECT_EQ(static_cast<unsigned long>(icons[at + 2]) & 0xFFFFFFFF, 0xFFFF0000ul) << "opaque red";
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<long, long>>{{16, 16}, {32, 32}}));
  DestroyIcon(small);
  DestroyIcon(big);
}

TEST_F(window_hints_x11_test, a_deleted_tab_keeps_the_window_off_the_taskbar_and_the_pager) {
  ShowWindow(window, SW_SHOW);
  // The test waits until the window manager has placed the window, so the absence of the skip
  // state is not checked too early.
  ASSERT_TRUE(pump_until([&] { return screen.placement_of(test_support::x_window_of(window)).has_value(); }));
  EXPECT_FALSE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
  ITaskbarList* list = win::create_taskbar_list();
  // HrInit is called before DeleteTab, and the list is released right after.
  list->HrInit();
  ASSERT_EQ(list->DeleteTab(window), S_OK);
  list->Release();
  EXPECT_TRUE(pump_until([&] {
    return has_state("_NET_WM_STATE_SKIP_TASKBAR") && has_state("_NET_WM_STATE_SKIP_PAGER");
  }));
}

TEST_F(window_hints_x11_test, a_window_attached_to_the_desktop_stays_below_on_every_workspace_off_the_taskbar) {
  // Attaching happens before the window is shown. The last line expects a null window to be
  // refused.
  ASSERT_TRUE(win::attach_to_desktop(window));
  EXPECT_TRUE(win::attached_to_desktop(window));
  ShowWindow(window, SW_SHOW);
  EXPECT_TRUE(pump_until([&] {
    // Desktop 0xFFFFFFFF: every workspace.
    const std::vector<long> desktop = property("_NET_WM_DESKTOP", XA_CARDINAL);
    return has_state("_NET_WM_STATE_BELOW") && has_state("_NET_WM_STATE_SKIP_TASKBAR") &&
           has_state("_NET_WM_STATE_SKIP_PAGER") && desktop.size() == 1 &&
           (static_cast<unsigned long>(desktop[0]) & 0xFFFFFFFFul) == 0xFFFFFFFFul;
  }));
  EXPECT_FALSE(win::attach_to_desktop(nullptr));
}

// Openbox lifts a focused undecorated window that fills the monitor above every other window
// unless it is a desktop window.
TEST_F(window_hints_x11_test, a_full_screen_window_attached_to_the_desktop_stays_below_when_it_takes_the_focus) {
  ASSERT_TRUE(win::attach_to_desktop(window));
  SetWindowLongW(window, GWL_STYLE, WS_POPUP);
  MoveWindow(window, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), TRUE);
  ShowWindow(window, SW_SHOW);
  HWND other = windows.create(received, WM_USER, nullptr, WS_POPUP | WS_CAPTION);
  MoveWindow(other, 100, 100, 200, 150, TRUE);
  ShowWindow(other, SW_SHOW);
  // X window numbers are cast to long to match the entries of screen.stacking().
  const auto attached = static_cast<long>(test_support::x_window_of(window));
  const auto normal = static_cast<long>(test_support::x_window_of(other));
  auto below_the_other = [&] {
    const std::vector<long> order = screen.stacking();
    const auto at_attached = std::find(order.begin(), order.end(), attached);
    const auto at_normal = std::find(order.begin(), order.end(), normal);
    // An earlier position in the stacking list counts as lower. Both windows must be present.
    return at_attached != order.end() && at_normal != order.end() && at_attached < at_normal;
  };
  ASSERT_TRUE(pump_until(below_the_other));
  const Atom desktop_type = XInternAtom(screen.display(), "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  EXPECT_EQ(property("_NET_WM_WINDOW_TYPE", XA_ATOM), std::vector<long>{static_cast<long>(desktop_type)});
  // The data follows the EWMH activation request, where source 2 is a pager.
  screen.ask_window_manager(test_support::x_window_of(window), "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  ASSERT_TRUE(pump_until([&] { return screen.property(DefaultRootWindow(screen.display()), "_NET_ACTIVE_WINDOW", XA_WINDOW) == std::vector<long>{attached}; }));
  // The window manager restacks on the focus change; a moment lets a wrong restack show.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(below_the_other());
}

}  // namespace

// Monitors through GDK (needs X): the primary monitor is the X screen.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <gdk/gdkx.h>

#include <future>
#include <string>

#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

// Each test runs on a gui_thread_test built for the gtk backend.
class monitors_gtk_test : public test_support::gui_thread_test {
 protected:
  monitors_gtk_test() : gui_thread_test(win::gui_backend::gtk) {}
};

TEST_F(monitors_gtk_test, the_primary_monitor_covers_the_screen_and_holds_the_work_area) {
  // Takes the X screen's size straight from Xlib through GDK's default display, so the Win32-style
  // calls are checked against X itself.
  Display* x_display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const int width = DisplayWidth(x_display, DefaultScreen(x_display));
  const int height = DisplayHeight(x_display, DefaultScreen(x_display));

  ASSERT_GE(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), height);

  MONITORINFOEXW info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  // The primary starts at the origin and spans the whole X screen.
  EXPECT_EQ(info.rcMonitor.left, 0);
  EXPECT_EQ(info.rcMonitor.top, 0);
  EXPECT_EQ(info.rcMonitor.right, width);
  EXPECT_EQ(info.rcMonitor.bottom, height);
  EXPECT_NE(info.szDevice[0], L'\0');

  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // Only the left and bottom edges must match rcWork; the other edges are only bounded by the
  // screen and required to give a non-empty area.
  EXPECT_EQ(work.left, info.rcWork.left);
  EXPECT_EQ(work.bottom, info.rcWork.bottom);
  EXPECT_GE(work.left, 0);
  EXPECT_GE(work.top, 0);
  EXPECT_LE(work.right, width);
  EXPECT_LE(work.bottom, height);
  EXPECT_GT(work.right - work.left, 0);
  EXPECT_GT(work.bottom - work.top, 0);
  EXPECT_EQ(MonitorFromPoint({width / 2, height / 2}, MONITOR_DEFAULTTONULL),
            MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY));
}

TEST_F(monitors_gtk_test, composition_is_on_exactly_while_the_compositing_selection_has_an_owner) {
  Display* x_display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // A compositing manager owns the EWMH selection _NET_WM_CM_S followed by the screen number, so
  // screen 0 gives _NET_WM_CM_S0.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x_display));
  const bool owned = XGetSelectionOwner(x_display, XInternAtom(x_display, selection.c_str(), False)) != 0;
  // Starts at the opposite of the expected answer, so a call that returned S_OK without writing
  // the result fails the check.
  BOOL enabled = !owned;
  ASSERT_EQ(DwmIsCompositionEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled != FALSE, owned);
}

TEST_F(monitors_gtk_test, another_thread_reads_the_same_monitors) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  // Another thread reads the width while this thread pumps messages until the future is ready.
  auto other = std::async(std::launch::async, [] { return GetSystemMetrics(SM_CXSCREEN); });
  ASSERT_TRUE(pump_until([&] {
    return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(other.get(), width);
}

}  // namespace

// The foreground window on X follows the window manager's active window, ours or another
// program's.
#include <gtest/gtest.h>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

// SetUp shows one program window and maps one plain X window beside it; the test activates each in
// turn and checks GetForegroundWindow.
class foreground_x11_test : public test_support::gui_thread_test {
 protected:
  foreground_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    // When the base fixture has skipped the test, no windows are made.
    if (IsSkipped()) return;
    ours = windows.create(received, WM_USER, nullptr, WS_POPUP | WS_CAPTION);
    MoveWindow(ours, 50, 50, 200, 150, TRUE);
    ShowWindow(ours, SW_SHOW);
    Display* display = screen.display();
    theirs = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 50, 200, 150, 0, 0, 0xFFFFFF);
    XMapWindow(display, theirs);
    // Flushed so the map request reaches the server before the test waits for the window to be
    // viewable.
    XFlush(display);
  }
  void TearDown() override {
    // theirs stays None when SetUp returned early.
    if (theirs) XDestroyWindow(screen.display(), theirs);
    XFlush(screen.display());
    gui_thread_test::TearDown();
  }
  // Asks the window manager to activate an X window, as a pager does.
  void activate(Window window) { screen.ask_window_manager(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime}); }
  bool foreground_becomes(HWND expected) {
    return pump_until([&] { return GetForegroundWindow() == expected; });
  }
  bool viewable(Window window) {
    return pump_until([&] { return screen.is_viewable(window); });
  }

  test_support::x11_screen screen;
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND ours = nullptr;
  Window theirs = None;
};

TEST_F(foreground_x11_test, follows_the_active_window_of_the_window_manager) {
  ASSERT_TRUE(viewable(theirs));
  ASSERT_TRUE(viewable(test_support::x_window_of(ours)));

  activate(theirs);
  // Another program's window is active, so no window of ours is in the foreground.
  EXPECT_TRUE(foreground_becomes(nullptr)) << "another program's window is active";

  activate(test_support::x_window_of(ours));
  EXPECT_TRUE(foreground_becomes(ours)) << "activated by the user, not by the program";

  activate(theirs);
  ASSERT_TRUE(foreground_becomes(nullptr));
  // SetForegroundWindow must succeed without any user action, and the window manager must then
  // move the X focus too.
  ASSERT_TRUE(SetForegroundWindow(ours));
  EXPECT_TRUE(foreground_becomes(ours));
  EXPECT_TRUE(pump_until([&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(screen.display(), &focus, &revert);
    return focus == test_support::x_window_of(ours);
  })) << "the window manager activated it";
}

}  // namespace

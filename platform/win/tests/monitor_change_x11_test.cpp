// Windows through display changes on a display whose monitors change while the windows are shown,
// as a laptop's when it is docked and undocked: Xorg with the dummy video driver, its outputs
// DUMMY0 (1920 x 1080, the primary) and DUMMY1 (1600 x 900, to its right), openbox, and xrandr
// changing the layout as a user's display settings do, in several steps for one command.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

const std::vector<std::string> docked{"--fb", "3520x1080", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0",
                                      "--primary", "--output", "DUMMY1", "--mode", "1600x900", "--pos", "1920x0"};

// The display of every case in this process; GTK opens it once.
class two_monitor_display : public ::testing::Environment {
 public:
  static e2e_support::private_desktop& desktop() { return *instance_->desktop_; }
  two_monitor_display() { instance_ = this; }
  void SetUp() override {
    char folder[] = "/tmp/zorvik-two-monitors-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    desktop_ = std::make_unique<e2e_support::private_desktop>(
        folder_, e2e_support::private_desktop::options{.tray = false,
                                                       .outputs = {{0, 0, 1920, 1080}, {1920, 0, 1600, 900}}});
    ASSERT_TRUE(desktop_->ready()) << desktop_->problem()
                                   << " (Xorg and its dummy video driver: scripts/install-deps.sh installs them)";
  }
  void TearDown() override {
    desktop_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  static inline two_monitor_display* instance_ = nullptr;
  std::filesystem::path folder_;
  std::unique_ptr<e2e_support::private_desktop> desktop_;
};

[[maybe_unused]] auto* const display_environment = ::testing::AddGlobalTestEnvironment(new two_monitor_display);

std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

RECT rect_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// A size grip's place: 32 x 32 at its owner's bottom-right corner.
RECT grip_at(const RECT& owner) { return {owner.right - 32, owner.bottom - 32, owner.right, owner.bottom}; }

class monitor_change_x11_test : public test_support::gui_thread_test {
 protected:
  monitor_change_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
  // Every case starts and ends docked.
  void SetUp() override {
    gui_thread_test::SetUp();
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  }

  // A shown window at `rect` (screen coordinates) that counts the display changes it hears.
  HWND show_window(const RECT& rect, HWND owner = nullptr) {
    HWND window = windows.create_observed([this](UINT message, WPARAM, LPARAM) {
      if (message == WM_DISPLAYCHANGE) ++display_changes_heard;
    });
    if (owner) {
      SetWindowLongW(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
      SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    }
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(pump_until([&] { return test_support::is_shown(screen, window); }));
    return window;
  }
  // A shown window lying across the primary and the second monitor: one mapped there the window
  // manager pulls onto one monitor, so it is shown on the primary, then moved.
  HWND show_across_monitors(const RECT& rect) {
    HWND window = show_window({0, rect.top, rect.right - rect.left, rect.bottom});
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    EXPECT_TRUE(shown_at(window, rect.left, rect.top));
    return window;
  }
  // Runs xrandr and waits until the windows have heard of the change.
  void change_layout(const std::vector<std::string>& xrandr_args) {
    const int heard = display_changes_heard;
    ASSERT_TRUE(two_monitor_display::desktop().xrandr(xrandr_args));
    ASSERT_TRUE(pump_until([&] { return display_changes_heard > heard; })) << "no display change heard";
  }
  // Whether the display shows the window's top-left corner at (x, y) of the screen; else where it
  // last was.
  ::testing::AssertionResult shown_at(HWND window, int x, int y) {
    std::optional<test_support::x11_screen::placement> place;
    if (pump_until([&] {
          place = screen.placement_of(test_support::x_window_of(window));
          return place && place->viewable && place->x == x && place->y == y;
        })) {
      return ::testing::AssertionSuccess();
    }
    if (!place) return ::testing::AssertionFailure() << "no X window";
    return ::testing::AssertionFailure() << "shown " << (place->viewable ? "" : "(not viewable) ") << "at " << place->x
                                         << "," << place->y << "; the layer has it at " << text(rect_of(window));
  }
  bool hidden(HWND window) {
    return pump_until([&] { return !test_support::is_shown(screen, window); });
  }

  test_support::x11_screen screen;
  shell_test::recording_windows windows;
  int display_changes_heard = 0;
};

// Undocked onto a smaller panel: the console stays, larger than the panel; its grip stays at its
// corner, off the panel and not shown, and shows there again once docked.
TEST_F(monitor_change_x11_test, a_size_grip_stays_at_its_owners_corner_when_the_primary_shrinks) {
  HWND console = show_window({0, 0, 1915, 1080});
  HWND grip = show_window(grip_at(rect_of(console)), console);
  change_layout({"--output", "DUMMY1", "--off", "--output", "DUMMY0", "--mode", "1280x720", "--fb", "1280x720"});
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  EXPECT_TRUE(hidden(grip)) << "a grip off every monitor is shown";
  change_layout(docked);
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  const RECT grip_rect = rect_of(grip);
  EXPECT_TRUE(shown_at(grip, grip_rect.left, grip_rect.top)) << "the grip is not shown again at " << text(grip_rect);
}

// The console mostly on the primary with its corner on the second monitor: the grip hides while
// that monitor is off and shows again when it comes back, the console untouched.
TEST_F(monitor_change_x11_test, a_size_grip_on_a_monitor_switched_off_shows_again_when_it_comes_back) {
  HWND console = show_across_monitors({1000, 100, 2000, 828});
  HWND grip = show_window(grip_at(rect_of(console)), console);
  change_layout({"--output", "DUMMY1", "--off", "--fb", "1920x1080"});
  EXPECT_TRUE(hidden(grip)) << "the grip moved on its own to " << text(rect_of(grip));
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  change_layout(docked);
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  const RECT grip_rect = rect_of(grip);
  EXPECT_TRUE(shown_at(grip, grip_rect.left, grip_rect.top)) << "the grip is not shown again at " << text(grip_rect);
}

// The window manager moves the grip on its own, as on a step of a display change that GDK does not
// report: the grip is still placed at its owner's corner, where the program laid it.
TEST_F(monitor_change_x11_test, a_size_grip_moved_by_the_window_manager_is_placed_from_its_owner) {
  HWND console = show_across_monitors({1000, 100, 2000, 828});
  HWND grip = show_window(grip_at(rect_of(console)), console);
  XMoveWindow(screen.display(), test_support::x_window_of(grip), 1400, 400);
  XSync(screen.display(), False);
  ASSERT_TRUE(pump_until([&] { return rect_of(grip).left == 1400; })) << "the grip at " << text(rect_of(grip));
  change_layout({"--output", "DUMMY1", "--off", "--fb", "1920x1080"});
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  EXPECT_TRUE(hidden(grip)) << "the grip stayed at " << text(rect_of(grip));
  change_layout(docked);
  const RECT grip_rect = rect_of(grip);
  EXPECT_TRUE(shown_at(grip, grip_rect.left, grip_rect.top)) << "the grip is not shown again at " << text(grip_rect);
  EXPECT_EQ(text(grip_rect), text(grip_at(rect_of(console))));
}

// The primary goes to 1280 x 720 and back, the second monitor beside it: the console stays on the
// primary, and its grip, off every monitor meanwhile, shows again at its corner.
TEST_F(monitor_change_x11_test, a_size_grip_shows_again_after_the_primary_goes_to_1280_by_720_and_back) {
  HWND console = show_window({320, 140, 1717, 940});
  HWND grip = show_window(grip_at(rect_of(console)), console);
  change_layout({"--output", "DUMMY0", "--mode", "1280x720", "--output", "DUMMY1", "--right-of", "DUMMY0"});
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  change_layout(docked);
  EXPECT_EQ(text(rect_of(console)), text({320, 140, 1717, 940}));
  const RECT grip_rect = rect_of(grip);
  EXPECT_EQ(text(grip_rect), text(grip_at(rect_of(console))));
  EXPECT_TRUE(shown_at(grip, grip_rect.left, grip_rect.top)) << "the grip is not shown again at " << text(grip_rect);
}

// Both monitors shrink, which leaves the console's corner off each, then come back at 1920 x 1080
// with the second one made the primary: the console stays on its monitor, now left of the primary,
// and its grip, which did not move on the display, shows at its corner again.
TEST_F(monitor_change_x11_test, a_size_grip_shows_again_when_its_monitor_comes_back_beside_a_new_primary) {
  for (const char* mode : {"1920x1080", "800x600"}) {
    ASSERT_TRUE(two_monitor_display::desktop().xrandr({"--addmode", "DUMMY1", mode}));
  }
  HWND console = show_window({320, 140, 1600, 940});
  HWND grip = show_window(grip_at(rect_of(console)), console);
  change_layout({"--fb", "2400x900", "--output", "DUMMY0", "--mode", "1600x900", "--pos", "0x0", "--output", "DUMMY1",
                 "--mode", "800x600", "--pos", "1600x0"});
  EXPECT_TRUE(hidden(grip)) << "a grip off every monitor is shown";
  change_layout({"--fb", "3840x1080", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--output", "DUMMY1",
                 "--mode", "1920x1080", "--pos", "1920x0", "--primary"});
  EXPECT_EQ(text(rect_of(console)), text({320 - 1920, 140, 1600 - 1920, 940}));
  EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(console))));
  EXPECT_TRUE(shown_at(grip, 1600 - 32, 940 - 32)) << "the grip is not shown again";
  change_layout(docked);
  EXPECT_TRUE(shown_at(grip, 1600 - 32, 940 - 32));
}

// One xrandr command passes through layouts between the two (the second output off, the screen
// one monitor): the windows follow the change as a whole and stay on the primary, which now lies
// below the second monitor.
TEST_F(monitor_change_x11_test, windows_stay_on_the_primary_when_it_moves_below_the_second_monitor) {
  HWND upper = show_window({300, 140, 1100, 740});
  HWND lower = show_window({300, 390, 1100, 990});
  change_layout({"--fb", "1920x1980", "--output", "DUMMY1", "--pos", "0x0", "--output", "DUMMY0", "--pos", "0x900",
                 "--primary"});
  EXPECT_EQ(text(rect_of(upper)), text({300, 140, 1100, 740}));
  EXPECT_EQ(text(rect_of(lower)), text({300, 390, 1100, 990}));
  EXPECT_TRUE(shown_at(upper, 300, 1040));
  EXPECT_TRUE(shown_at(lower, 300, 1290));
  change_layout(docked);
  EXPECT_TRUE(shown_at(upper, 300, 140));
}

// Undocked, then the lid closed: with every output off the screen shrinks to its least and the
// window manager pulls the windows onto it; when the monitors come back, so do the windows, to
// where they were before the lid closed.
TEST_F(monitor_change_x11_test, windows_return_to_their_places_when_the_monitors_come_back) {
  HWND on_primary = show_window({300, 140, 1100, 740});
  HWND on_second = show_window({2020, 100, 2820, 700});
  change_layout({"--output", "DUMMY1", "--off", "--fb", "1920x1080"});
  EXPECT_TRUE(shown_at(on_second, 100, 100)) << "the window of the monitor switched off did not come onto the primary";
  ASSERT_TRUE(two_monitor_display::desktop().xrandr({"--output", "DUMMY0", "--off"}));
  EXPECT_TRUE(pump_until([&] {
    const auto place = screen.placement_of(test_support::x_window_of(on_primary));
    return place && place->x < 64 && place->y < 64;
  })) << "the window manager kept the window off the smallest screen";
  change_layout(docked);
  EXPECT_TRUE(shown_at(on_primary, 300, 140));
  EXPECT_TRUE(shown_at(on_second, 100, 100));
  EXPECT_EQ(text(rect_of(on_primary)), text({300, 140, 1100, 740}));
}

// The window manager names its work area anew some time after the monitors change: until it has,
// the one it named for the layout before reaches beyond the monitors, and GDK's clip of it to the
// primary would leave a sliver of it. The primary is its own work area then.
TEST_F(monitor_change_x11_test, a_work_area_named_for_the_layout_before_leaves_the_primary_whole) {
  show_window({300, 140, 1100, 740});  // hears the display changes
  change_layout({"--output", "DUMMY1", "--off", "--fb", "1920x1080"});
  // As named while the primary lay at x = 1280 of a screen 3200 wide, on every desktop.
  Display* display = screen.display();
  const Atom work_area = XInternAtom(display, "_NET_WORKAREA", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, DefaultRootWindow(display), work_area, 0, 1024, False, XA_CARDINAL, &type,
                               &format, &count, &left, &data),
            Success);
  if (data) XFree(data);
  ASSERT_GE(count, 4u) << "the window manager names no work area";
  std::vector<long> stale;
  for (unsigned long i = 0; i < count / 4; ++i) stale.insert(stale.end(), {1280, 0, 1920, 1080});
  XChangeProperty(display, DefaultRootWindow(display), work_area, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(stale.data()), static_cast<int>(stale.size()));
  XSync(display, False);
  const int heard = display_changes_heard;
  g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
  ASSERT_TRUE(pump_until([&] { return display_changes_heard > heard; })) << "no display change heard";
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(text(work), text({0, 0, 1920, 1080}));
  change_layout(docked);
}

}  // namespace

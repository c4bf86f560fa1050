// Screen coordinates on a display whose primary monitor is not at its top-left corner: a private
// Xvfb screen of 3200 x 1080 listing one monitor of 1920 x 1080 at x = 1280, where a second monitor
// left of the primary would be. The layer measures from the primary's top-left corner; the window
// manager and the X tools measure from the screen's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

constexpr int primary_x = 1280;  // the primary's left edge on the display

// The display of every case in this process; GTK opens it once.
class shifted_display : public ::testing::Environment {
 public:
  static e2e_support::private_desktop& desktop() { return *instance_->desktop_; }
  shifted_display() { instance_ = this; }
  void SetUp() override {
    char folder[] = "/tmp/zorvik-shifted-display-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    desktop_ = std::make_unique<e2e_support::private_desktop>(
        folder_, e2e_support::private_desktop::options{
                     .tray = false, .screen = "3200x1080", .primary_monitor = {{primary_x, 0, 1920, 1080}}});
    ASSERT_TRUE(desktop_->ready()) << desktop_->problem();
  }
  void TearDown() override {
    desktop_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  static inline shifted_display* instance_ = nullptr;
  std::filesystem::path folder_;
  std::unique_ptr<e2e_support::private_desktop> desktop_;
};

[[maybe_unused]] auto* const display_environment = ::testing::AddGlobalTestEnvironment(new shifted_display);

class screen_coordinates_x11_test : public test_support::gui_thread_test {
 protected:
  screen_coordinates_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}

  // A shown pop-up at `rect` (screen coordinates), once the display shows it.
  HWND show_popup(RECT rect) {
    HWND window = windows.create_observed([](UINT, WPARAM, LPARAM) {});
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    ShowWindow(window, SW_SHOW);
    EXPECT_TRUE(pump_until([&] { return test_support::is_shown(screen, window); }));
    return window;
  }
  // Whether the display shows the window's top-left corner at (x, y) of the screen.
  bool shown_at(HWND window, int x, int y) {
    return pump_until([&] {
      const auto place = screen.placement_of(test_support::x_window_of(window));
      return place && place->x == x && place->y == y;
    });
  }

  test_support::x11_screen screen;
  shell_test::recording_windows windows;
};

TEST_F(screen_coordinates_x11_test, the_primary_monitor_starts_at_the_origin) {
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(info.rcMonitor.left, 0);
  EXPECT_EQ(info.rcMonitor.top, 0);
  EXPECT_EQ(info.rcMonitor.right, 1920);
  EXPECT_EQ(info.rcMonitor.bottom, 1080);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.left, 0);
  EXPECT_EQ(work.right, 1920);
  EXPECT_EQ(MonitorFromPoint({-10, 10}, MONITOR_DEFAULTTONULL), nullptr) << "the display lists no monitor there";
}

TEST_F(screen_coordinates_x11_test, windows_are_shown_and_read_back_measured_from_the_primary) {
  HWND window = show_popup({100, 50, 400, 250});
  EXPECT_TRUE(shown_at(window, primary_x + 100, 50));

  // Moved by the window manager, as a user drags it, once the window's own move has settled: the
  // table hears it in screen coordinates.
  pump_until([] { return false; }, std::chrono::milliseconds(600));
  screen.ask_window_manager(test_support::x_window_of(window), "_NET_MOVERESIZE_WINDOW",
                            {(1 << 8) | (1 << 9) | (2 << 12), primary_x + 700, 300, 0, 0});
  RECT rect{};
  EXPECT_TRUE(pump_until([&] { return GetWindowRect(window, &rect) && rect.left == 700 && rect.top == 300; }))
      << rect.left << "," << rect.top;
  EXPECT_EQ(rect.right - rect.left, 300);
}

// A window whose top lies above the monitor: the window manager puts it onto the monitor as it
// maps it, at once after the layer's own request. The table holds that place.
TEST_F(screen_coordinates_x11_test, the_window_managers_own_placement_is_the_windows_place) {
  HWND window = show_popup({320, -40, 1600, 1160});
  std::optional<test_support::x11_screen::placement> shown;
  RECT rect{};
  EXPECT_TRUE(pump_until([&] {
    shown = screen.placement_of(test_support::x_window_of(window));
    return shown && GetWindowRect(window, &rect) && rect.left == shown->x - primary_x && rect.top == shown->y &&
           rect.right - rect.left == static_cast<LONG>(shown->width) &&
           rect.bottom - rect.top == static_cast<LONG>(shown->height);
  })) << "the table holds " << rect.left << "," << rect.top << " " << rect.right - rect.left << "x"
      << rect.bottom - rect.top;
  ASSERT_TRUE(shown);
  EXPECT_GE(shown->y, 0) << "the window manager let the window stay above the monitor";
}

// The primary monitor moves to the screen's left edge while a window is up, as when the monitors
// are laid out anew: the window goes along with its monitor, at the same place on it, and a move
// from there goes where it is asked to.
TEST_F(screen_coordinates_x11_test, a_window_goes_along_when_its_monitor_moves) {
  HWND window = show_popup({100, 50, 400, 250});
  ASSERT_TRUE(shown_at(window, primary_x + 100, 50));
  ASSERT_TRUE(shifted_display::desktop().lay_out_monitor({0, 0, 1920, 1080}));
  EXPECT_TRUE(shown_at(window, 100, 50));
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(window, &rect) && rect.left == 100 && rect.top == 50) << rect.left << "," << rect.top;
  SetWindowPos(window, nullptr, rect.left + 20, rect.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(shown_at(window, 120, 60));
}

// The monitor shrinks away from under the window, as when the monitor it was on is switched off:
// the window moves wholly onto the primary (the window manager may have pulled it to the edge
// first), and the table holds where the display shows it.
TEST_F(screen_coordinates_x11_test, a_window_the_monitors_leave_behind_moves_onto_the_primary) {
  HWND window = show_popup({100, 50, 400, 250});
  ASSERT_TRUE(shown_at(window, primary_x + 100, 50));
  ASSERT_TRUE(shifted_display::desktop().lay_out_monitor({0, 0, 1280, 1024}));
  std::optional<test_support::x11_screen::placement> shown;
  RECT rect{};
  EXPECT_TRUE(pump_until([&] {
    shown = screen.placement_of(test_support::x_window_of(window));
    return shown && shown->x >= 0 && shown->x + 300 <= 1280 && shown->y >= 0 && shown->y + 200 <= 1024 &&
           GetWindowRect(window, &rect) && rect.left == shown->x && rect.top == shown->y;
  })) << "shown at " << (shown ? shown->x : -1) << "," << (shown ? shown->y : -1) << ", the table holds "
      << rect.left << "," << rect.top;
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 200);
}

// An owned tool window, as the size grip at the corner of a dialog dragged partly off the
// monitors: wholly outside them it is not shown (the window manager would pull it back over its
// owner), where it was asked to be in the table; back on the monitor it shows there.
TEST_F(screen_coordinates_x11_test, an_owned_tool_window_off_every_monitor_is_not_pulled_onto_one) {
  HWND owner = show_popup({-300, 300, 300, 600});
  HWND grip = windows.create_observed([](UINT, WPARAM, LPARAM) {});
  SetWindowLongW(grip, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  SetWindowLongPtrW(grip, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  SetWindowPos(grip, HWND_TOP, -200, 568, 32, 32, SWP_SHOWWINDOW);
  pump_until([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_FALSE(test_support::is_shown(screen, grip)) << "shown where the window manager put it";
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(grip, &rect));
  EXPECT_EQ(rect.left, -200);
  EXPECT_TRUE(IsWindowVisible(grip));

  SetWindowPos(grip, nullptr, 268, 568, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(pump_until([&] { return test_support::is_shown(screen, grip); }));
  EXPECT_TRUE(shown_at(grip, primary_x + 268, 568));
}

// A crossing of a widget's edge as the widget hears it.
struct heard_crossing {
  GdkEventType type;
  bool button_down;
};

gboolean record_crossing(GtkWidget*, GdkEventCrossing* event, gpointer crossings) {
  static_cast<std::vector<heard_crossing>*>(crossings)->push_back({event->type, (event->state & GDK_BUTTON1_MASK) != 0});
  return FALSE;
}

// A widget standing for an engine's view keeps the pointer while its button is down, as the
// engine's window holds the capture on Windows: dragged above its window, the moves stay its
// window's (in its client coordinates); its top-level window hears none of them as its own, and
// the widget hears no crossing of its edge until the button is released.
TEST_F(screen_coordinates_x11_test, a_hosted_widget_keeps_the_pointer_while_its_button_is_down) {
  HWND top = show_popup({200, 300, 600, 500});
  std::vector<POINT> top_moves;
  std::vector<POINT> view_moves;
  const auto record_moves = [](std::vector<POINT>& moves) {
    return [&moves](UINT message, WPARAM, LPARAM lparam) {
      if (message == WM_MOUSEMOVE) moves.push_back({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    };
  };
  win::subclass_window(top, [observe = record_moves(top_moves)](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    observe(message, wparam, lparam);
    return DefWindowProcW(w, message, wparam, lparam);
  });
  HWND view = windows.create_observed(record_moves(view_moves), top, WS_CHILD | WS_VISIBLE);
  MoveWindow(view, 0, 0, 400, 200, TRUE);
  GtkWidget* content = gtk_drawing_area_new();
  gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  std::vector<heard_crossing> crossings;
  g_signal_connect(content, "enter-notify-event", G_CALLBACK(record_crossing), &crossings);
  g_signal_connect(content, "leave-notify-event", G_CALLBACK(record_crossing), &crossings);
  ASSERT_TRUE(win::host_widget(view, content));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(content); }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));

  screen.move_pointer(primary_x + 300, 320);
  screen.press_left(true);
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  top_moves.clear();
  view_moves.clear();
  crossings.clear();
  screen.move_pointer(primary_x + 300, 260);
  EXPECT_TRUE(pump_until([&] { return !view_moves.empty() && view_moves.back().y == -40; }))
      << "the view heard " << view_moves.size() << " moves";
  // X reports the leave before the move.
  EXPECT_TRUE(crossings.empty()) << "the widget heard a crossing with its button down";
  screen.press_left(false);
  EXPECT_TRUE(pump_until([&] {
    return std::any_of(crossings.begin(), crossings.end(),
                       [](const heard_crossing& heard) { return heard.type == GDK_LEAVE_NOTIFY && !heard.button_down; });
  })) << "the widget did not hear the pointer leave once released";
  EXPECT_TRUE(top_moves.empty()) << "the top-level window heard a move at " << top_moves.front().x << ","
                                 << top_moves.front().y;
}

TEST_F(screen_coordinates_x11_test, the_cursor_is_measured_from_the_primary) {
  screen.move_pointer(primary_x + 10, 20);
  POINT cursor{};
  EXPECT_TRUE(pump_until([&] { return GetCursorPos(&cursor) && cursor.x == 10 && cursor.y == 20; }))
      << cursor.x << "," << cursor.y;
}

// A window standing in for a child of the desktop's icon list: the desktop's coordinates start at
// the top-left corner of all monitors, here the primary's.
TEST_F(screen_coordinates_x11_test, a_window_in_desktop_coordinates_is_placed_from_the_monitors_top_left) {
  HWND window = show_popup({100, 50, 400, 250});
  ASSERT_TRUE(win::attach_to_desktop(window, win::desktop_place::desktop_coordinates));
  SetWindowPos(window, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(shown_at(window, primary_x + 20, 30));
}

// The monitor moves to the screen's left edge under a desktop window (olvane's main page): the
// window keeps its place on the monitor, where its desktop coordinates read the same.
TEST_F(screen_coordinates_x11_test, a_desktop_window_moves_with_its_monitor) {
  HWND window = show_popup({100, 50, 400, 250});
  ASSERT_TRUE(win::attach_to_desktop(window, win::desktop_place::desktop_coordinates));
  SetWindowPos(window, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(shown_at(window, primary_x + 20, 30));
  ASSERT_TRUE(shifted_display::desktop().lay_out_monitor({0, 0, 1920, 1080}));
  EXPECT_TRUE(shown_at(window, 20, 30));
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.left, 20);
  EXPECT_EQ(rect.top, 30);
}

}  // namespace

// Monitors and screen metrics: on the headless backend from a monitor list the test sets; on both
// backends, what every monitor list shows the same way (the primary monitor first, each
// monitor's facts agreeing between the calls that report them, any thread reading the same).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/core/last_error.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/windows.h"
#include "tests/support/monitor_layouts.h"

namespace {

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct seen_monitor {
  HMONITOR handle;
  RECT rect;
};

BOOL collect(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  reinterpret_cast<std::vector<seen_monitor>*>(data)->push_back({monitor, *rect});
  return TRUE;
}

BOOL stop_after_first(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  reinterpret_cast<std::vector<seen_monitor>*>(data)->push_back({monitor, *rect});
  return FALSE;
}

std::vector<seen_monitor> enumerate(LPCRECT clip = nullptr) {
  std::vector<seen_monitor> seen;
  EXPECT_TRUE(EnumDisplayMonitors(nullptr, clip, collect, reinterpret_cast<LPARAM>(&seen)));
  return seen;
}

// A secondary monitor left of the primary, listed first, and a third one below the primary.
const RECT left_screen{-1280, 0, 0, 1024};
const RECT left_work{-1280, 0, 0, 984};
const RECT main_screen{0, 0, 2560, 1440};
const RECT main_work{0, 30, 2560, 1440};
const RECT low_screen{0, 1440, 1920, 2520};

class monitors_test : public test_support::gui_thread_test {
 protected:
  void SetUp() override {
    gui_thread_test::SetUp();
    win::set_monitors({{left_screen, left_work, false},
                       {main_screen, main_work, true},
                       {low_screen, low_screen, false}});
  }
  void TearDown() override {
    win::set_monitors({});
    gui_thread_test::TearDown();
  }
  MONITORINFOEXW info_of(HMONITOR monitor) {
    MONITORINFOEXW info;
    EXPECT_TRUE(GetMonitorInfoW(monitor, &info));
    return info;
  }
};

TEST(monitors_default, one_full_hd_screen_with_a_taskbar_below) {
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(same(work, {0, 0, 1920, 1040}));
}

TEST_F(monitors_test, enumeration_gives_every_monitor_primary_first_with_distinct_names) {
  const std::vector<seen_monitor> seen = enumerate();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
  const RECT expected_screens[] = {main_screen, left_screen, low_screen};
  const RECT expected_work[] = {main_work, left_work, low_screen};
  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same(seen[i].rect, expected_screens[i]));
    const MONITORINFOEXW info = info_of(seen[i].handle);
    EXPECT_TRUE(same(info.rcMonitor, expected_screens[i]));
    EXPECT_TRUE(same(info.rcWork, expected_work[i]));
    EXPECT_EQ(info.dwFlags, i == 0 ? MONITORINFOF_PRIMARY : 0u);
    names.emplace_back(info.szDevice);
    EXPECT_FALSE(names.back().empty());
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);

  // The short form has no device name and is filled just as well.
  MONITORINFO plain;
  plain.cbSize = sizeof plain;
  ASSERT_TRUE(GetMonitorInfoW(seen[1].handle, &plain));
  EXPECT_TRUE(same(plain.rcWork, left_work));
}

TEST_F(monitors_test, enumeration_stops_when_asked_and_keeps_to_the_clip) {
  std::vector<seen_monitor> seen;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, stop_after_first, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_EQ(seen.size(), 1u);

  const RECT on_left_only{-100, 10, -10, 20};
  const std::vector<seen_monitor> clipped = enumerate(&on_left_only);
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_TRUE(same(clipped[0].rect, left_screen));
}

TEST_F(monitors_test, screen_metrics_and_work_area_are_the_primary_monitors) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 2560);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1440);
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 2560);
  EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION), 1410);
  EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(same(work, main_work));
  EXPECT_EQ(GetSystemMetrics(-1), 0);
}

TEST_F(monitors_test, monitor_from_point_by_position_and_by_flags) {
  struct row {
    POINT point;
    DWORD flags;
    const RECT* expected;  // null: no monitor
  };
  const row rows[] = {
      {{-1, 500}, MONITOR_DEFAULTTONULL, &left_screen},
      {{0, 0}, MONITOR_DEFAULTTONULL, &main_screen},
      {{2559, 1439}, MONITOR_DEFAULTTONULL, &main_screen},
      {{10, 1440}, MONITOR_DEFAULTTONULL, &low_screen},
      {{5000, 100}, MONITOR_DEFAULTTONULL, nullptr},
      {{5000, 100}, MONITOR_DEFAULTTOPRIMARY, &main_screen},
      {{-5000, 100}, MONITOR_DEFAULTTONEAREST, &left_screen},
      {{100, 9000}, MONITOR_DEFAULTTONEAREST, &low_screen},
      {{-1, 1500}, MONITOR_DEFAULTTOPRIMARY, &main_screen},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.point.x) + "," + std::to_string(r.point.y));
    const HMONITOR monitor = MonitorFromPoint(r.point, r.flags);
    if (r.expected == nullptr) {
      EXPECT_EQ(monitor, nullptr);
      continue;
    }
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(same(info_of(monitor).rcMonitor, *r.expected));
  }
}

TEST_F(monitors_test, monitor_from_window_takes_the_largest_share) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"MonitorsTest";
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  // 300 pixels on the left monitor, 100 on the primary.
  HWND window = CreateWindowExW(0, L"MonitorsTest", L"", WS_POPUP, -300, 100, 400, 300, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(same(info_of(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)).rcMonitor, left_screen));

  MoveWindow(window, 2500, 1300, 400, 400, FALSE);  // mostly beyond every monitor
  EXPECT_TRUE(same(info_of(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)).rcMonitor, main_screen));

  MoveWindow(window, 9000, 9000, 10, 10, FALSE);
  EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), nullptr);

  EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONULL), nullptr);
  const HMONITOR primary = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  EXPECT_EQ(info_of(primary).dwFlags, MONITORINFOF_PRIMARY);
  DestroyWindow(window);
}

TEST_F(monitors_test, bad_arguments_fail_clearly) {
  MONITORINFOEXW info;
  SetLastError(0);
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{99}), &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));
  info.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), nullptr));

  RECT work;
  EXPECT_FALSE(SystemParametersInfoW(0x0031, 0, &work, 0));
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));
  EXPECT_FALSE(EnumDisplayMonitors(nullptr, nullptr, nullptr, 0));
}

TEST_F(monitors_test, composition_answers_as_set_and_refuses_a_null_result) {
  BOOL enabled = FALSE;
  for (const bool set : {false, true}) {
    win::set_composition_enabled(set);
    ASSERT_EQ(DwmIsCompositionEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled != FALSE, set);
  }
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
}

TEST_F(monitors_test, a_list_without_a_primary_makes_the_first_one_primary) {
  win::set_monitors({{left_screen, left_work, false}, {main_screen, main_work, false}});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  // Measured from its top-left corner: the other one lies 1280 pixels to the right.
  EXPECT_EQ(info_of(MonitorFromPoint({5, 5}, MONITOR_DEFAULTTONULL)).dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info_of(MonitorFromPoint({1285, 5}, MONITOR_DEFAULTTONULL)).dwFlags, 0u);
}

// The display's coordinates start at the top-left of all monitors; the layer's at the primary's,
// wherever the other monitors lie.
TEST_F(monitors_test, every_layout_is_measured_from_the_primary_monitors_top_left_corner) {
  const RECT work{0, 0, 1920, 1040};
  for (const auto& layout : test_support::monitor_layouts()) {
    SCOPED_TRACE(layout.name);
    win::set_monitors(test_support::monitors_of(layout, work));
    const std::vector<seen_monitor> seen = enumerate();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(same(seen[0].rect, {0, 0, 1920, 1080}));
    EXPECT_TRUE(same(seen[1].rect, test_support::second_on_screen(layout)));
    EXPECT_TRUE(same(info_of(seen[0].handle).rcWork, work));
    EXPECT_TRUE(same(info_of(seen[1].handle).rcWork, test_support::second_on_screen(layout)));
    RECT work_area;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work_area, 0));
    EXPECT_TRUE(same(work_area, work));
    EXPECT_EQ(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONULL), seen[0].handle);
    const RECT second = test_support::second_on_screen(layout);
    EXPECT_EQ(MonitorFromPoint({second.left + 10, second.top + 10}, MONITOR_DEFAULTTONULL), seen[1].handle);
  }
}

// ---- windows when the monitors change ----

class monitor_change_test : public monitors_test {
 protected:
  HWND window_at(const RECT& rect, bool shown = true) {
    HWND window = windows.create_observed([](UINT, WPARAM, LPARAM) {});
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    if (shown) ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
  }
  static RECT rect_of(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }
  static std::string text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }
  shell_test::recording_windows windows;
};

// The primary's corner moves on the display; the windows do not: their places in screen
// coordinates follow before any window hears of the change.
TEST_F(monitor_change_test, another_primary_leaves_every_window_where_it_is_on_the_display) {
  const RECT work{0, 0, 1920, 1040};
  for (const auto& layout : test_support::monitor_layouts()) {
    SCOPED_TRACE(layout.name);
    std::vector<win::monitor_record> monitors = test_support::monitors_of(layout, work);
    win::set_monitors(monitors);
    const RECT second = test_support::second_on_screen(layout);
    const RECT on_primary{760, 390, 1160, 690};
    const RECT on_second{second.left + 100, second.top + 140, second.left + 500, second.top + 440};
    HWND primary_window = window_at(on_primary);
    HWND hidden_dialog = window_at(on_primary, false);
    std::optional<RECT> second_seen_at_move;
    HWND second_window = window_at(on_second);
    win::subclass_window(primary_window, [&](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_MOVE) second_seen_at_move = rect_of(second_window);
      return DefWindowProcW(w, message, wparam, lparam);
    });

    std::swap(monitors[0].primary, monitors[1].primary);
    win::set_monitors(monitors);
    // The display's corners of the old and the new primary.
    const POINT by{layout.primary_origin.x - layout.second.left, layout.primary_origin.y - layout.second.top};
    EXPECT_EQ(text(rect_of(primary_window)), text(test_support::offset_rect(on_primary, by)));
    EXPECT_EQ(text(rect_of(hidden_dialog)), text(test_support::offset_rect(on_primary, by)));
    EXPECT_EQ(text(rect_of(second_window)), text(test_support::offset_rect(on_second, by)));
    ASSERT_TRUE(second_seen_at_move) << "the window heard of no move";
    EXPECT_EQ(text(*second_seen_at_move), text(test_support::offset_rect(on_second, by)));
    for (HWND window : {primary_window, hidden_dialog, second_window}) DestroyWindow(window);
  }
}

TEST_F(monitor_change_test, windows_a_removed_monitor_leaves_off_every_monitor_move_onto_the_primary) {
  const RECT work{0, 0, 1920, 1040};
  const test_support::monitor_layout right = test_support::monitor_layouts()[0];
  const struct {
    const char* name;
    RECT before, after;
    bool shown = true;
  } rows[] = {
      {"wholly on the second", {2020, 100, 2420, 400}, {100, 100, 500, 400}},
      {"hidden on the second", {2020, 100, 2420, 400}, {100, 100, 500, 400}, false},
      {"40 pixels of it on the primary", {1880, 200, 2680, 800}, {0, 200, 800, 800}},
      {"near the second's bottom", {2500, 900, 2900, 1024}, {580, 900, 980, 1024}},
      {"mostly on the primary", {1700, 100, 2100, 400}, {1700, 100, 2100, 400}},
      {"on no monitor before", {4000, 100, 4400, 400}, {4000, 100, 4400, 400}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    win::set_monitors(test_support::monitors_of(right, work));
    HWND window = window_at(row.before, row.shown);
    win::set_monitors({{{0, 0, 1920, 1080}, work, true}});
    EXPECT_EQ(text(rect_of(window)), text(row.after));
    DestroyWindow(window);
  }
}

// Monitors that name their outputs are matched by them: a monitor that takes another one's size,
// or another size and back, is still itself.
TEST_F(monitor_change_test, windows_follow_the_output_of_their_monitor_whatever_its_size) {
  using layout = std::vector<win::monitor_record>;
  const auto monitor = [](const RECT& rect, bool primary, const char* output) {
    return win::monitor_record{rect, rect, primary, output};
  };
  const layout docked{monitor({0, 0, 1920, 1080}, true, "DUMMY0"), monitor({1920, 0, 3520, 900}, false, "DUMMY1")};
  const layout primary_1600{monitor({0, 0, 1600, 900}, true, "DUMMY0"), monitor({1600, 0, 3200, 900}, false, "DUMMY1")};
  const layout primary_1280{monitor({0, 0, 1280, 720}, true, "DUMMY0"), monitor({1280, 0, 2880, 900}, false, "DUMMY1")};
  const struct {
    const char* name;
    std::vector<layout> changes;
    RECT before, after;
  } rows[] = {
      {"the second's window when the primary takes the second's size", {primary_1600}, {2020, 100, 2620, 500},
       {1700, 100, 2300, 500}},
      {"the primary's window through 1280 x 720 and back", {primary_1280, docked}, {320, 140, 1600, 940},
       {320, 140, 1600, 940}},
      {"the second's window through 1280 x 720 and back", {primary_1280, docked}, {2020, 100, 2620, 500},
       {2020, 100, 2620, 500}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    win::set_monitors(docked);
    HWND window = window_at(row.before);
    for (const layout& change : row.changes) win::set_monitors(change);
    EXPECT_EQ(text(rect_of(window)), text(row.after));
    DestroyWindow(window);
  }
}

// A desktop window stays on its monitor wherever that one goes, in screen as in desktop
// coordinates, and goes to the primary when its monitor goes; so does a plain window it leaves
// off every monitor.
TEST_F(monitor_change_test, desktop_windows_follow_their_monitor_or_go_to_the_primary) {
  const RECT full_hd{0, 0, 1920, 1080};
  const test_support::monitor_layout left = test_support::monitor_layouts()[1];   // second at 0, primary at 1280
  const test_support::monitor_layout right = test_support::monitor_layouts()[0];  // primary at 0, second at 1920
  win::set_monitors(test_support::monitors_of(left, full_hd));
  HWND on_second = window_at({-1180, 100, -780, 400});  // 100, 100 into the second
  ASSERT_TRUE(win::attach_to_desktop(on_second));
  HWND main_page = window_at({1380, 50, 1380 + 1920, 50 + 1080});  // desktop coordinates: 100, 50 into the primary
  ASSERT_TRUE(win::attach_to_desktop(main_page, win::desktop_place::desktop_coordinates));
  HWND plain = window_at({-1180, 500, -780, 700});

  win::set_monitors(test_support::monitors_of(right, full_hd));
  EXPECT_EQ(text(rect_of(on_second)), text({2020, 100, 2420, 400}));
  EXPECT_EQ(text(rect_of(main_page)), text({100, 50, 100 + 1920, 50 + 1080}));
  EXPECT_EQ(text(rect_of(plain)), text({2020, 500, 2420, 700})) << "a plain window goes along with its monitor too";

  win::set_monitors({{full_hd, full_hd, true}});
  EXPECT_EQ(text(rect_of(on_second)), text({100, 100, 500, 400}));
  EXPECT_EQ(text(rect_of(main_page)), text({100, 50, 100 + 1920, 50 + 1080}));
  EXPECT_EQ(text(rect_of(plain)), text({100, 500, 500, 700}));
}

// A desktop window covering its monitor (olvane's desktop page) covers it at whatever size and place
// it takes, or the primary when it goes; one the change leaves mostly off the monitors comes onto
// its own. In screen as in desktop coordinates.
TEST_F(monitor_change_test, a_desktop_window_covering_its_monitor_covers_it_after_the_change) {
  using layout = std::vector<win::monitor_record>;
  const auto monitor = [](const RECT& rect, bool primary, const char* output) {
    return win::monitor_record{rect, rect, primary, output};
  };
  const layout docked{monitor({0, 0, 1920, 1080}, true, "DUMMY0"), monitor({1920, 0, 3520, 900}, false, "DUMMY1")};
  const layout primary_1600{monitor({0, 0, 1600, 900}, true, "DUMMY0"), monitor({1600, 0, 3200, 900}, false, "DUMMY1")};
  const layout primary_1280{monitor({0, 0, 1280, 720}, true, "DUMMY0"), monitor({1280, 0, 2880, 900}, false, "DUMMY1")};
  // The second at 1920 x 1080 left of the primary: the desktop's corner is the second's.
  const layout second_left{monitor({1920, 0, 3840, 1080}, true, "DUMMY0"), monitor({0, 0, 1920, 1080}, false, "DUMMY1")};
  const layout primary_only{monitor({0, 0, 1920, 1080}, true, "DUMMY0")};
  const struct {
    const char* name;
    layout after;
    RECT before;          // docked: screen and desktop coordinates are the same
    RECT after_screen;    // in screen coordinates
    RECT after_desktop;   // in desktop coordinates
  } rows[] = {
      {"covering the primary, which shrinks", primary_1600, {0, 0, 1920, 1080}, {0, 0, 1600, 900}, {0, 0, 1600, 900}},
      {"covering the second, which grows left of the primary", second_left, {1920, 0, 3520, 900}, {-1920, 0, 0, 1080},
       {0, 0, 1920, 1080}},
      {"covering the second, which goes", primary_only, {1920, 0, 3520, 900}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"near the primary's corner as it shrinks", primary_1280, {1500, 850, 1900, 1050}, {880, 520, 1280, 720},
       {880, 520, 1280, 720}},
  };
  for (const auto& row : rows) {
    for (const auto place : {win::desktop_place::screen_coordinates, win::desktop_place::desktop_coordinates}) {
      const bool desktop = place == win::desktop_place::desktop_coordinates;
      SCOPED_TRACE(std::string(row.name) + (desktop ? ", desktop coordinates" : ", screen coordinates"));
      win::set_monitors(docked);
      HWND window = window_at(row.before);
      ASSERT_TRUE(win::attach_to_desktop(window, place));
      win::set_monitors(row.after);
      EXPECT_EQ(text(rect_of(window)), text(desktop ? row.after_desktop : row.after_screen));
      DestroyWindow(window);
    }
  }
}

// A maximised window covers the work area of its monitor at its new size, or the primary's when
// that one goes; restored, it lies within that work area, its lower corner (a size grip's place)
// on the monitor.
TEST_F(monitor_change_test, a_maximised_window_fills_its_monitors_work_area_and_restores_onto_it) {
  using layout = std::vector<win::monitor_record>;
  const auto monitor = [](const RECT& rect, const RECT& work, bool primary, const char* output) {
    return win::monitor_record{rect, work, primary, output};
  };
  const layout docked{monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, "DUMMY0"),
                      monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, false, "DUMMY1")};
  const layout primary_1600{monitor({0, 0, 1600, 900}, {0, 0, 1600, 860}, true, "DUMMY0"),
                            monitor({1600, 0, 3520, 1080}, {1600, 0, 3520, 1080}, false, "DUMMY1")};
  const layout second_gone{monitor({0, 0, 1600, 900}, {0, 0, 1600, 860}, true, "DUMMY0")};
  const struct {
    const char* name;
    layout after;
    RECT normal;
    RECT maximized_after, restored_after;
  } rows[] = {
      {"on the primary, which shrinks", primary_1600, {320, 140, 1600, 940}, {0, 0, 1600, 860}, {320, 60, 1600, 860}},
      {"on the second, which goes", second_gone, {2240, 140, 3520, 940}, {0, 0, 1600, 860}, {320, 60, 1600, 860}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    win::set_monitors(docked);
    HWND window = window_at(row.normal);
    ShowWindow(window, SW_MAXIMIZE);
    ASSERT_TRUE(IsZoomed(window));
    win::set_monitors(row.after);
    EXPECT_EQ(text(rect_of(window)), text(row.maximized_after));
    ShowWindow(window, SW_RESTORE);
    EXPECT_EQ(text(rect_of(window)), text(row.restored_after));
    DestroyWindow(window);
  }
}

// A window mostly on the monitors with its title bar above all of them could not be dragged back.
TEST_F(monitor_change_test, a_title_bar_a_change_leaves_off_every_monitor_comes_onto_the_primary) {
  const RECT work{0, 0, 1920, 1040};
  const test_support::monitor_layout above = test_support::monitor_layouts()[2];  // second above the primary
  win::set_monitors(test_support::monitors_of(above, work));
  HWND title_above = window_at({100, -30, 900, 570});   // title bar on the second monitor
  HWND title_shown = window_at({1000, -10, 1800, 590});  // 13 rows of its title bar on the primary
  // The second monitor off: the primary keeps its place on the display.
  win::set_monitors({test_support::monitors_of(above, work).front()});
  EXPECT_EQ(text(rect_of(title_above)), text({100, 0, 900, 600}));
  EXPECT_EQ(text(rect_of(title_shown)), text({1000, -10, 1800, 590}));
}

// Another program moved a window so that only its lower part shows: the next change brings it back
// onto the primary, its title bar being off every monitor; one whose title bar shows stays where
// the user left it.
TEST_F(monitor_change_test, a_window_left_with_its_title_bar_off_the_monitors_comes_back_at_the_next_change) {
  const RECT work{0, 0, 1920, 1040};
  const test_support::monitor_layout right = test_support::monitor_layouts()[0];
  win::set_monitors(test_support::monitors_of(right, work));
  HWND title_off = window_at({1600, -600, 2880, 200});      // 200 rows of it on the monitors
  HWND mostly_off = window_at({1700, 880, 2980, 1680});     // its title bar on the primary
  win::set_monitors({test_support::monitors_of(right, work).front()});
  EXPECT_EQ(text(rect_of(title_off)), text({0, 0, 1280, 800}));
  EXPECT_EQ(text(rect_of(mostly_off)), text({1700, 880, 2980, 1680}));
}

// The size grip of a console: it lies at its owner's corner, wherever the change takes the owner,
// even when the corner is off every monitor (the window is then not shown).
TEST_F(monitor_change_test, an_owned_window_moves_with_its_owner_never_on_its_own) {
  const std::vector<win::monitor_record> docked{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                                                {{1920, 0, 3520, 900}, {1920, 0, 3520, 900}, false}};
  const std::vector<win::monitor_record> small_panel{{{0, 0, 1280, 720}, {0, 0, 1280, 680}, true}};
  const struct {
    const char* name;
    RECT owner_before, owner_after;
  } rows[] = {
      {"the owner stays, larger than the new primary", {0, 0, 1915, 1080}, {0, 0, 1915, 1080}},
      {"the owner's monitor is gone", {2000, 100, 3000, 828}, {80, 0, 1080, 728}},
      {"the owner stays on the primary", {200, 100, 1200, 628}, {200, 100, 1200, 628}},
  };
  for (const auto& row : rows) {
    for (const bool owner_on_top : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (owner_on_top ? ", the owner on top" : ""));
      win::set_monitors(docked);
      HWND owner = window_at(row.owner_before);
      const auto grip_at = [](const RECT& owner_rect) {
        return RECT{owner_rect.right - 32, owner_rect.bottom - 32, owner_rect.right, owner_rect.bottom};
      };
      HWND grip = window_at(grip_at(row.owner_before));
      SetWindowLongPtrW(grip, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
      if (owner_on_top) BringWindowToTop(owner);
      win::set_monitors(small_panel);
      EXPECT_EQ(text(rect_of(owner)), text(row.owner_after));
      EXPECT_EQ(text(rect_of(grip)), text(grip_at(row.owner_after)));
      win::set_monitors(docked);
      EXPECT_EQ(text(rect_of(grip)), text(grip_at(rect_of(owner))));
      DestroyWindow(grip);
      DestroyWindow(owner);
    }
  }
  // An owned dialog away from its owner is placed on its own: off the monitors it comes onto one.
  win::set_monitors(docked);
  HWND owner = window_at({200, 100, 1200, 628});
  HWND dialog = window_at({2000, 100, 2400, 400});
  SetWindowLongPtrW(dialog, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  win::set_monitors(small_panel);
  EXPECT_EQ(text(rect_of(owner)), text({200, 100, 1200, 628}));
  EXPECT_EQ(text(rect_of(dialog)), text({80, 100, 480, 400}));
  DestroyWindow(dialog);
  DestroyWindow(owner);
  // So is one the program laid on its owner and the user then moved onto another monitor through
  // the window manager.
  win::set_monitors(docked);
  owner = window_at({200, 100, 1200, 628});
  dialog = window_at({400, 200, 800, 500});
  SetWindowLongPtrW(dialog, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  MoveWindow(dialog, 400, 200, 400, 300, TRUE);
  win::detail::record_user_geometry(dialog, {2000, 100, 2400, 400});
  win::set_monitors(small_panel);
  EXPECT_EQ(text(rect_of(owner)), text({200, 100, 1200, 628}));
  EXPECT_EQ(text(rect_of(dialog)), text({80, 100, 480, 400})) << "the dialog moved with its owner";
  DestroyWindow(dialog);
  DestroyWindow(owner);
}

// xrandr changes a layout in steps (an output off, the screen resized, an output moved), and the
// display reports layouts between them: a screen-sized monitor with a stale work area while no
// output is listed, a smallest screen while every output is off. The windows follow the change once
// it is over, from the layout before it, and a window the window manager moved meanwhile (onto the
// smallest screen) goes back from where it was.
TEST_F(monitor_change_test, a_change_in_steps_places_from_the_layout_before_its_first_step) {
  using layout = std::vector<win::monitor_record>;
  const layout primary_left{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                            {{1920, 0, 3520, 900}, {1920, 0, 3520, 900}, false}};
  const layout primary_below{{{0, 0, 1600, 900}, {0, 0, 1600, 900}, false},
                             {{0, 900, 1920, 1980}, {0, 900, 1920, 1980}, true}};
  const layout whole_screen{{{0, 0, 1920, 1980}, {0, 0, 64, 64}, true}};
  const layout every_output_off{{{0, 0, 64, 64}, {0, 0, 64, 64}, true}};
  const layout tiny_primary{{{0, 0, 1, 1}, {0, 0, 1, 1}, true}, {{1920, 0, 3520, 900}, {1920, 0, 3520, 900}, false}};
  const layout second_below{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
                            {{0, 1080, 1600, 1980}, {0, 1080, 1600, 1980}, false}};
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    std::vector<layout> steps;
    milliseconds between_steps;  // a long while: each step but the last settles on a layout too small
    std::optional<RECT> moved_by_window_manager;  // after the first step
    RECT before, after;                           // screen coordinates
  } rows[] = {
      {"primary left becomes primary below: windows stay on the primary", {whole_screen, primary_below},
       milliseconds(50), std::nullopt, {300, 140, 1100, 740}, {300, 140, 1100, 740}},
      {"the second monitor moves below: its window goes along", {whole_screen, second_below}, milliseconds(50),
       std::nullopt, {2020, 100, 2820, 700}, {100, 1180, 900, 1780}},
      {"every output off, then on again", {every_output_off, primary_left}, milliseconds(2000), std::nullopt,
       {2020, 100, 2820, 700}, {2020, 100, 2820, 700}},
      {"every output off, the window moved onto the smallest screen", {every_output_off, primary_left},
       milliseconds(2000), RECT{-16, 4, 784, 604}, {2020, 100, 2820, 700}, {2020, 100, 2820, 700}},
      {"a 1 x 1 primary, then the monitor again", {tiny_primary, primary_left}, milliseconds(2000), std::nullopt,
       {300, 140, 1100, 740}, {300, 140, 1100, 740}},
  };
  auto now = std::chrono::steady_clock::now();
  win::set_gui_clock([&now] { return now; });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    win::set_monitors(primary_left);
    HWND window = window_at(row.before);
    RECT expected_meanwhile = row.before;
    for (const layout& step : row.steps) {
      win::change_monitors_in_steps(step);
      win::pump_messages();
      EXPECT_EQ(text(rect_of(window)), text(expected_meanwhile)) << "the window moved before the change was over";
      if (row.moved_by_window_manager) {
        win::detail::record_user_geometry(window, *row.moved_by_window_manager);
        expected_meanwhile = *row.moved_by_window_manager;
      }
      now += row.between_steps;
      win::pump_messages();
    }
    now += std::chrono::seconds(1);
    win::pump_messages();
    EXPECT_EQ(text(rect_of(window)), text(row.after));
    DestroyWindow(window);
  }
  win::set_gui_clock({});
}

// A layout too small to hold a window is not taken: the windows and the monitors the layer reports
// stay as they were until a usable layout comes.
TEST_F(monitor_change_test, a_layout_too_small_for_a_window_moves_nothing) {
  HWND window = window_at({1000, 300, 1800, 900});
  const RECT work_before = [] {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }();
  for (const RECT& tiny : {RECT{0, 0, 64, 64}, RECT{0, 0, 1, 1}, RECT{0, 0, 639, 1080}}) {
    SCOPED_TRACE(text(tiny));
    win::set_monitors({{tiny, tiny, true}});
    EXPECT_EQ(text(rect_of(window)), text({1000, 300, 1800, 900}));
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(text(work), text(work_before));
  }
  win::set_monitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}, true}});
  EXPECT_EQ(text(rect_of(window)), text({480, 80, 1280, 680})) << "moved onto a usable primary";
  DestroyWindow(window);
}

template <class Backend>
using monitors_contract_test = backend_contract::gui_thread_test<Backend>;
TYPED_TEST_SUITE(monitors_contract_test, backend_contract::both_backends, backend_contract::backend_name);

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

TYPED_TEST(monitors_contract_test, each_monitor_reads_the_same_through_every_call) {
  const std::vector<seen_monitor> monitors = enumerate();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(monitors.size()));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    SCOPED_TRACE(i);
    MONITORINFOEXW info;
    ASSERT_TRUE(GetMonitorInfoW(monitors[i].handle, &info));
    EXPECT_TRUE(same(info.rcMonitor, monitors[i].rect));
    EXPECT_TRUE(inside(info.rcWork, info.rcMonitor));
    EXPECT_EQ(info.dwFlags, i == 0 ? MONITORINFOF_PRIMARY : 0u) << "the primary monitor comes first";
    EXPECT_NE(info.szDevice[0], L'\0');
    const RECT& r = info.rcMonitor;
    EXPECT_EQ(MonitorFromPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, MONITOR_DEFAULTTONULL),
              monitors[i].handle);
  }

  MONITORINFO primary;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &primary));
  EXPECT_EQ(primary.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), primary.rcMonitor.right - primary.rcMonitor.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), primary.rcMonitor.bottom - primary.rcMonitor.top);
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), primary.rcWork.right - primary.rcWork.left);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(same(work, primary.rcWork));
}

TYPED_TEST(monitors_contract_test, another_thread_reads_the_same_monitors) {
  const int count = GetSystemMetrics(SM_CMONITORS);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  auto other = std::async(std::launch::async, [] {
    return std::make_pair(GetSystemMetrics(SM_CMONITORS), GetSystemMetrics(SM_CXSCREEN));
  });
  ASSERT_TRUE(this->pump_until([&] {
    return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(other.get(), std::make_pair(count, width));
}

}  // namespace

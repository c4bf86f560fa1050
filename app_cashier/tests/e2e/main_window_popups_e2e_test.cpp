// What the console's main window does to the pop-up page "mainIndex": the "hotkey_call_out"
// hotkey, a second start of the console, the tray menu's screen sizes and a maximise request
// from outside.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "app_cashier/tests/e2e/popup_console.h"
#include "cpp_lib/framework/string_map_file.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

using namespace std::chrono_literals;

class main_window_popups_e2e_test : public popup_console_test {
 protected:
  // A screen on which both screen sizes of the tray menu fit.
  private_desktop::options desktop_options() const override {
    return {.tray = true, .compositor = true, .screen = "2560x1440"};
  }

  // The console with the probe page "mainIndex" open.
  void start_with_main_index() {
    start_probe_console();
    if (HasFatalFailure()) return;
    main_index = open_main_index();
    ASSERT_FALSE(main_index.empty());
  }
  bool minimised() const { return has_state(main_index, "HIDDEN"); }
  // `minimise` minimises the page dialog "notice" (window `notice`) alone: the console page stays
  // shown, and show_pop_wnd brings the dialog back above it.
  void expect_minimised_alone_and_shown_again(const std::string& notice, const std::function<void()>& minimise) {
    minimise();
    EXPECT_TRUE(test_support::wait_until([&] { return has_state(notice, "HIDDEN"); })) << "not minimised";
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(minimised()) << "the console page was minimised with the dialog";
    EXPECT_TRUE(window_visible(main_index));
    EXPECT_EQ(call_on("show_pop_wnd", "notice"), empty_ok);
    EXPECT_TRUE(test_support::wait_until([&] { return !has_state(notice, "HIDDEN") && window_visible(notice); }));
    EXPECT_TRUE(test_support::wait_until([&] { return stacked_above(notice, main_index); }));
  }

  std::string main_index;
};

TEST_F(main_window_popups_e2e_test, hotkey_call_out_minimises_the_active_main_index_and_restores_it) {
  start_with_main_index();
  ASSERT_EQ(call("register_hotkeys", R"({"keys":"ctrl+shift+F9","oper":"hotkey_call_out"})"),
            R"({"code":0,"data":"\"okay\"","msg":""})");
  ASSERT_TRUE(wait_for_app_line("info", "register hotkey hotkey_call_out success."));
  activate_window(main_index);
  ASSERT_TRUE(wait_for_active(main_index));

  press_keys("ctrl+shift+F9");
  EXPECT_TRUE(test_support::wait_until([&] { return minimised(); })) << "the hotkey did not minimise mainIndex";
  press_keys("ctrl+shift+F9");
  EXPECT_TRUE(test_support::wait_until([&] { return !minimised() && window_visible(main_index); }))
      << "the hotkey did not restore mainIndex";
  EXPECT_TRUE(wait_for_active(main_index)) << "the restored mainIndex is not in front";
}

TEST_F(main_window_popups_e2e_test, a_second_start_restores_and_activates_the_minimised_main_index) {
  start_with_main_index();
  ASSERT_EQ(call("bind_main_web", R"({"wnd_id":"mainIndex"})"), empty_ok);
  // Minimised by the page's button and by the window manager (as from a taskbar), in turn, each
  // restore racing the window manager's reports of the minimise before it.
  for (int round = 0; round < 12; ++round) {
    const bool by_the_page = round % 2 == 0;
    SCOPED_TRACE((by_the_page ? "minimised by the page, round " : "minimised by the window manager, round ") +
                 std::to_string(round));
    if (by_the_page) {
      ASSERT_EQ(call_on("show_minsized", "mainIndex"), empty_ok);
    } else {
      xdotool({"windowminimize", main_index});
    }
    ASSERT_TRUE(test_support::wait_until([&] { return minimised(); }));

    EXPECT_EQ(start().wait_exit(), 1) << "the second start did not end";
    EXPECT_TRUE(test_support::wait_until([&] { return !minimised() && window_visible(main_index); }))
        << "mainIndex stayed minimised";
    EXPECT_TRUE(wait_for_active(main_index)) << "mainIndex is not in front";
  }
}

TEST_F(main_window_popups_e2e_test, a_second_start_shows_the_main_index_that_alt_f4_hid) {
  start_with_main_index();
  ASSERT_EQ(call("bind_main_web", R"({"wnd_id":"mainIndex"})"), empty_ok);
  // The second start follows the close at different distances; two times in three the console is
  // busy (stopped) from before the close until after the second start has asked, so that the
  // close request and the hand-over wait together.
  for (int round = 0; round < 12; ++round) {
    const bool busy = round % 3 != 0;
    SCOPED_TRACE((busy ? "busy console, round " : "round ") + std::to_string(round));
    activate_window(main_index);
    ASSERT_TRUE(wait_for_active(main_index));
    if (busy) {
      ASSERT_EQ(kill(console->pid(), SIGSTOP), 0);
      press_keys("alt+F4");
      std::this_thread::sleep_for(300ms);
      auto& second = start();
      std::this_thread::sleep_for(700ms);
      ASSERT_EQ(kill(console->pid(), SIGCONT), 0);
      EXPECT_EQ(second.wait_exit(), 1) << "the second start did not end";
    } else {
      press_keys("alt+F4");
      ASSERT_TRUE(test_support::wait_until([&] { return !window_visible(main_index); })) << "Alt+F4 left mainIndex open";
      std::this_thread::sleep_for(round % 2 == 0 ? 1500ms : 200ms);
      EXPECT_EQ(start().wait_exit(), 1) << "the second start did not end";
    }
    EXPECT_TRUE(test_support::wait_until([&] { return window_visible(main_index); })) << "mainIndex stayed hidden";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(window_visible(main_index)) << "mainIndex was hidden after the second start";
    EXPECT_TRUE(wait_for_active(main_index)) << "mainIndex is not in front";
  }
}

TEST_F(main_window_popups_e2e_test, the_tray_menu_centres_main_index_at_the_small_and_large_sizes) {
  start_with_main_index();
  const auto icon = wait_for_tray_icon(*desktop);
  ASSERT_TRUE(icon) << "the icon did not dock in the tray";
  const std::map<std::string, std::pair<int, int>> sizes = {{"1", {1501, 856}}, {"2", {1800, 1220}}};

  // The menu's first item switches to the mode the console is not in; twice visits both sizes.
  std::string previous = "none";
  for (int choice = 0; choice < 2; ++choice) {
    SCOPED_TRACE("choice " + std::to_string(choice));
    const std::size_t shown = visible_windows(console->pid()).size();
    ASSERT_TRUE(open_tray_menu(console->pid(), *icon, shown)) << "the menu did not open";
    press_keys("Down");
    press_keys("Return");
    std::string mode;
    ASSERT_TRUE(test_support::wait_until([&] {
      std::map<std::string, std::string> store;
      load_string_map_file((folder->exe_dir() / "config" / "keylocal.data").wstring(), store);
      mode = store["view_mode"];
      return sizes.count(mode) > 0 && mode != previous;
    })) << "no screen size chosen";
    previous = mode;
    const auto [width, height] = sizes.at(mode);
    const screen_rect expected = placed_rect("center", width, height);
    EXPECT_TRUE(wait_for_rect(main_index, expected))
        << "at " << window_rect(main_index).value_or(screen_rect{}) << " instead of " << expected;
  }
}

TEST_F(main_window_popups_e2e_test, a_maximise_request_from_outside_reloads_the_page_and_keeps_its_style) {
  start_with_main_index();
  ASSERT_EQ(driver.loads("mainIndex"), 1);
  const auto states_before = window_states(main_index);

  request_states(main_index, "maximized_vert,maximized_horz");
  EXPECT_TRUE(test_support::wait_until([&] { return driver.loads("mainIndex") == 2; })) << "the page did not reload";
  EXPECT_TRUE(window_visible(main_index)) << "the maximise hid the dialog";
  EXPECT_EQ(run_tool({"xprop", "-id", main_index, "_NET_FRAME_EXTENTS"}).output.find("= 0, 0, 0, 0") != std::string::npos,
            true)
      << "the dialog got a frame: " << run_tool({"xprop", "-id", main_index, "_NET_FRAME_EXTENTS"}).output;
  EXPECT_EQ(has_state(main_index, "SKIP_TASKBAR"), false) << "the dialog lost its taskbar button";
  EXPECT_EQ(page_state("mainIndex"), state_reply("mainIndex", false, false, false));
}

// A dialog that may not be resized, maximised by the window manager, shows its page over the whole
// window, and at its own size again when restored.
TEST_F(main_window_popups_e2e_test, a_fixed_size_dialog_maximised_from_outside_shows_its_page_over_the_whole_window) {
  start_probe_console();
  const std::string notice = open_popup("notice", "notice", R"("location":"center","width":600,"height":400)");
  ASSERT_FALSE(notice.empty());
  ASSERT_TRUE(driver.wait_for_view_size("notice", "600x400"));

  request_states(notice, "maximized_vert,maximized_horz");
  EXPECT_TRUE(test_support::wait_until([&] { return driver.loads("notice") == 2; })) << "the page did not reload";
  const auto maximised = [&] {
    const auto rect = window_rect(notice);
    return rect && rect->width > 600 && rect->height > 400;
  };
  ASSERT_TRUE(test_support::wait_until(maximised)) << "not maximised";
  const screen_rect rect = window_rect(notice).value_or(screen_rect{});
  const std::string full_size = std::to_string(rect.width) + "x" + std::to_string(rect.height);
  EXPECT_TRUE(driver.wait_for_view_size("notice", full_size))
      << "the page sees " << driver.view_size("notice", 5s).value_or("nothing") << " in " << full_size;

  EXPECT_EQ(call_on("show_restore", "notice"), empty_ok);
  EXPECT_TRUE(driver.wait_for_view_size("notice", "600x400"))
      << "the page sees " << driver.view_size("notice", 5s).value_or("nothing");
}

// The console page owns the other page dialogs: clicked, it stays below them, and a dialog
// minimised on its own leaves it shown.
TEST_F(main_window_popups_e2e_test, dialogs_stay_above_the_clicked_console_page_and_minimise_alone) {
  start_with_main_index();
  const std::string notice = open_popup("notice", "notice", R"("location":"left_top","width":500,"height":300)");
  ASSERT_FALSE(notice.empty());
  const screen_rect placed = main_index_rect();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    click_at({placed.x + placed.width / 2, placed.y + placed.height - 20});
    ASSERT_TRUE(wait_for_active(main_index));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(stacked_above(notice, main_index)) << "the dialog went behind the console page";
  }

  expect_minimised_alone_and_shown_again(notice, [&] { EXPECT_EQ(call_on("show_minsized", "notice"), empty_ok); });
}

// A dialog minimised by the window manager (its window menu, a taskbar) goes alone too; the console
// page minimised from outside still takes its dialogs along and brings them back.
TEST_F(main_window_popups_e2e_test, a_dialog_minimised_from_outside_leaves_the_console_page_shown) {
  start_with_main_index();
  const std::string notice = open_popup("notice", "notice", R"("location":"left_top","width":500,"height":300)");
  ASSERT_FALSE(notice.empty());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_minimised_alone_and_shown_again(notice, [&] { xdotool({"windowminimize", notice}); });
  }

  xdotool({"windowminimize", main_index});
  EXPECT_TRUE(test_support::wait_until([&] { return minimised() && has_state(notice, "HIDDEN"); }))
      << "the dialog stayed shown without its console page";
  activate_window(main_index);
  EXPECT_TRUE(test_support::wait_until([&] { return !minimised() && window_visible(notice) && !has_state(notice, "HIDDEN"); }))
      << "the dialog did not come back with its console page";
  EXPECT_TRUE(test_support::wait_until([&] { return stacked_above(notice, main_index); }));
}

// Dialogs are off the taskbar: one minimised by the page and one minimised by the window manager
// both come back when the console page is restored, from its taskbar entry or by the console
// itself (a second start, as the tray icon does).
TEST_F(main_window_popups_e2e_test, a_restored_console_page_brings_back_its_dialogs_however_minimised) {
  start_with_main_index();
  ASSERT_EQ(call("bind_main_web", R"({"wnd_id":"mainIndex"})"), empty_ok);
  const std::string by_page = open_popup("notice", "notice", R"("location":"left_top","width":500,"height":300)");
  const std::string by_manager = open_popup("offer", "offer", R"("location":"right_bottom","width":400,"height":300)");
  ASSERT_FALSE(by_page.empty());
  ASSERT_FALSE(by_manager.empty());
  const std::vector<std::pair<std::string, std::function<void()>>> restores = {
      {"from the taskbar", [&] { activate_window(main_index); }},
      {"by a second start", [&] { EXPECT_EQ(start().wait_exit(), 1) << "the second start did not end"; }},
  };
  for (const auto& [how, restore] : restores) {
    SCOPED_TRACE(std::string("restored ") + how);
    EXPECT_EQ(call_on("show_minsized", "notice"), empty_ok);
    xdotool({"windowminimize", by_manager});
    ASSERT_TRUE(test_support::wait_until([&] { return has_state(by_page, "HIDDEN") && has_state(by_manager, "HIDDEN"); }));
    ASSERT_FALSE(minimised());

    xdotool({"windowminimize", main_index});
    ASSERT_TRUE(test_support::wait_until([&] { return minimised(); }));
    restore();
    EXPECT_TRUE(test_support::wait_until([&] { return !minimised() && window_visible(main_index); }))
        << "the console page stayed minimised";
    for (const std::string& dialog : {by_page, by_manager}) {
      EXPECT_TRUE(test_support::wait_until([&] { return window_visible(dialog) && !has_state(dialog, "HIDDEN"); }))
          << (dialog == by_page ? "the dialog minimised by the page" : "the dialog minimised by the window manager")
          << " stayed minimised";
      EXPECT_TRUE(test_support::wait_until([&] { return stacked_above(dialog, main_index); }));
    }
  }
}

}  // namespace
}  // namespace cashier_e2e

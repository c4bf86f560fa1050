// The console's tray icon as the user meets it in the tray host: it blinks while a page asks,
// a double click tells the bound main page, and its menu switches the screen size or quits.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app_cashier/tests/e2e/probe_console.h"
#include "tests/support/e2e/x_desktop.h"
#include "cpp_lib/framework/string_map_file.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

// Each test starts with the console running and its icon docked.
class tray_e2e_test : public probe_console_test {
 protected:
  void SetUp() override {
    probe_console_test::SetUp();
    if (HasFatalFailure()) return;
    start_probe_console();
    if (HasFatalFailure()) return;
    const auto docked = wait_for_tray_icon(*desktop);
    ASSERT_TRUE(docked) << "the icon did not dock in the tray";
    icon = *docked;
  }

  // Whether the icon's picture changed `changes` times within `limit`.
  bool picture_changes(int changes, std::chrono::milliseconds limit) {
    std::string last = window_picture(icon);
    int seen = 0;
    return test_support::wait_until([&] {
      const std::string now = window_picture(icon);
      if (now != last) ++seen;
      last = now;
      return seen >= changes;
    }, limit);
  }

  // The view mode the key/value store holds.
  std::string stored_view_mode() const {
    std::map<std::string, std::string> store;
    load_string_map_file((folder->exe_dir() / "config" / "keylocal.data").wstring(), store);
    return store["view_mode"];
  }

  // The view mode the start-up values told the main page.
  std::string initial_view_mode() {
    std::string mode;
    test_support::wait_until([&] {
      for (const auto& text : driver.received("main", "AppCallback")) {
        const auto item = zorvik::parse_json_object(text);
        if (item && (*item)["key"] == "view_mode") mode = (*item)["value"].asString();
      }
      return !mode.empty();
    });
    return mode;
  }

  bool open_menu() { return open_tray_menu(console->pid(), icon, 1); }

  std::string icon;
};

TEST_F(tray_e2e_test, the_icon_blinks_and_a_double_click_tells_the_main_page) {
  // A small main page: the double click brings its window to the front, away from the tray.
  ASSERT_TRUE(open_probe_page("mainIndex"));
  ASSERT_EQ(call("bind_main_web", R"({"wnd_id":"mainIndex"})"), R"({"code":0,"data":"","msg":""})");

  EXPECT_EQ(call("start_tray_twinkle", ""), "");
  EXPECT_TRUE(picture_changes(3, 20s)) << "the icon does not blink";
  int drawn_colours = 0;  // of the full icon, the richer of the two pictures that alternate
  const auto docked_size = window_rect(icon);
  ASSERT_TRUE(docked_size);
  for (int sample = 0; sample < 6; ++sample) {
    drawn_colours = std::max(drawn_colours, window_colours(icon));
    const auto size = window_rect(icon);
    ASSERT_TRUE(size);
    EXPECT_EQ(std::pair(size->width, size->height), std::pair(docked_size->width, docked_size->height))
        << "the blinking icon changes size in the tray";
    std::this_thread::sleep_for(200ms);
  }

  // On a loaded machine a double click may take longer than the desktop allows, and the user
  // clicks again.
  std::optional<Json::Value> push;
  for (int attempt = 0; attempt < 3 && !push; ++attempt) {
    click_near_right_edge(icon, 1, 2);
    move_pointer_away();  // no tooltip over the icon
    push = driver.wait_for_push("mainIndex", "tray_twinkle", 5s);
  }
  ASSERT_TRUE(push) << "the double click did not reach the bound main page";
  EXPECT_EQ(zorvik::write_compact_json(*push), R"({"type":"tray_twinkle"})");
  EXPECT_TRUE(picture_changes(2, 20s)) << "the double click stopped the blinking";

  EXPECT_EQ(call("close_tray_twinkle", ""), "");
  EXPECT_TRUE(test_support::wait_until([&] { return window_colours(icon) == drawn_colours; }))
      << "the blinking did not end on the full icon";
  EXPECT_FALSE(picture_changes(1, 1500ms)) << "the icon still blinks after close_tray_twinkle";
}

TEST_F(tray_e2e_test, the_menu_chosen_with_keys_switches_the_view_mode_it_offers) {
  ASSERT_TRUE(open_probe_page("mainIndex"));
  std::string mode = initial_view_mode();
  ASSERT_FALSE(mode.empty()) << "the main page was not told the view mode";

  // The menu's first item: "切换小屏模式" unless the mode is small ("1") already, where it is
  // gone and "切换大屏模式" comes first. Choosing it twice visits both modes.
  for (int choice = 0; choice < 2; ++choice) {
    SCOPED_TRACE("choice " + std::to_string(choice) + " from view mode \"" + mode + "\"");
    const std::string expected = mode == "1" ? "2" : "1";
    ASSERT_TRUE(open_menu()) << "the menu did not open";
    press_keys("Down");
    press_keys("Return");
    ASSERT_TRUE(test_support::wait_until([&] { return stored_view_mode() == expected; }))
        << "view_mode stayed \"" << stored_view_mode() << "\"";
    EXPECT_TRUE(driver.wait_for_received(
        "main", "AppCallback", R"({"key":"view_mode","type":"localstorage","value":")" + expected + "\"}"));
    EXPECT_TRUE(driver.wait_for_received("mainIndex", "AppCallback",
                                         R"({"type":"view_mode_changed","value":")" + expected + "\"}"));
    mode = expected;
  }
}

// Off-screen pages opened and closed by themselves (browser_close) while the menu is up: their
// web processes end while it is still up, as without the menu.
TEST_F(tray_e2e_test, off_screen_pages_closed_while_the_menu_is_up_leave_no_web_process) {
  const std::size_t before = test_support::live_web_processes(console->pid()).size();
  ASSERT_TRUE(open_menu()) << "the menu did not open";
  const std::vector<std::string> with_menu = visible_windows(console->pid());
  for (const std::string page : {"first", "second", "third"}) {
    ASSERT_TRUE(open_probe_page(page)) << page;
    ASSERT_TRUE(driver.ui_int(page, R"({"op":"browser_close","param":{}})")) << page;
  }
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::live_web_processes(console->pid()).size() <= before;
  })) << test_support::live_web_processes(console->pid()).size() << " web processes, " << before << " before";
  // A window search that meets a window being destroyed finds nothing: the search is asked again.
  EXPECT_TRUE(test_support::wait_until([&] { return visible_windows(console->pid()) == with_menu; }))
      << "the menu closed meanwhile";
  press_keys("Escape");
}

// A quit signal while the menu is up pops it down: the console ends in order, with status 0.
TEST_F(tray_e2e_test, a_quit_signal_while_the_menu_is_up_ends_the_console_with_status_0) {
  ASSERT_TRUE(open_menu()) << "the menu did not open";
  console->signal(SIGTERM);
  EXPECT_EQ(console->wait_exit(30s), 0);
  EXPECT_FALSE(std::filesystem::exists(folder->session_socket(console->pid()))) << "the message socket is left";
}

TEST_F(tray_e2e_test, quit_in_the_menu_ends_the_console_through_the_quit_path) {
  ASSERT_TRUE(open_menu()) << "the menu did not open";
  press_keys("Up");  // the last item, "退出"
  press_keys("Return");
  EXPECT_EQ(console->wait_exit(30s), 0);
  const auto lines = folder->log_lines("app_cashier");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "main process quit");
  EXPECT_FALSE(std::filesystem::exists(folder->session_socket(console->pid()))) << "the message socket is left";
}

}  // namespace
}  // namespace cashier_e2e

// Dialog pages of the running olvane on a private desktop: opened, placed and driven by the main
// page's calls, the screen lock against the user's window switching, and relays between pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

const std::string okay = R"({"code":0,"data":"","msg":""})";

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

class dialog_pages_e2e_test : public olvane_test {
 protected:
  // The pop_wnd keys of the probe page `name` as a centred dialog page titled "T <name>".
  Json::Value dialog_keys(const std::string& name, int width, int height) {
    Json::Value keys;
    keys["wnd_id"] = name;
    keys["title"] = "T " + name;
    keys["url"] = main_url() + "?name=" + name;
    keys["location"] = "center";
    keys["width"] = width;
    keys["height"] = height;
    return keys;
  }
  // Opens a dialog page from the main page and waits until its probe page (named in its URL) loaded.
  void open(const Json::Value& keys) {
    EXPECT_EQ(call("pop_wnd", compact(keys)), okay);
    const std::string url = keys["url"].asString();
    const std::string page = url.substr(url.find("?name=") + 6);
    EXPECT_TRUE(driver->wait_for_page(page)) << page;
  }
  // Opens the page and returns its window once shown with `title`.
  std::optional<std::string> open_shown(olvane_process& program, const Json::Value& keys, const std::string& title) {
    open(keys);
    return wait_for_titled_window(program.pid(), title);
  }
  std::optional<std::string> pop(olvane_process& program, const std::string& name, int width, int height) {
    return open_shown(program, dialog_keys(name, width, height), "T " + name);
  }
  std::string main_url() const {
    test_support::wait_until([&] { return !driver->location("main").empty(); }, 30s);
    const std::string location = driver->location("main");
    return location.substr(0, location.find('?'));
  }
  static std::string request(const std::string& name) { return R"({"wnd_id":")" + name + R"("})"; }
  // lock_screen on the page "lock", which comes to the front; then the user activates `other`.
  void lock_then_switch(const std::string& lock, const std::string& other) {
    EXPECT_EQ(call("lock_screen", request("lock")), okay);
    EXPECT_TRUE(wait_for_active(lock, 10s));
    activate_window(other);
  }
};

TEST_F(dialog_pages_e2e_test, a_dialog_page_is_placed_shaped_off_the_taskbar_and_closes_on_request) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> window = pop(program, "notice", 400, 300);
  ASSERT_TRUE(window);
  const std::optional<screen_rect> area = work_area();
  const std::optional<screen_rect> placed = window_rect(*window);
  ASSERT_TRUE(area && placed);
  EXPECT_EQ(placed->width, 400);
  EXPECT_EQ(placed->height, 300);
  EXPECT_EQ(placed->x, area->x + (area->width - 400) / 2);
  EXPECT_EQ(placed->y, area->y + (area->height - 300) / 2);
  EXPECT_TRUE(window_shaped(*window)) << "rounded corners";
  EXPECT_TRUE(has_state(*window, "SKIP_TASKBAR"));

  EXPECT_EQ(call("is_show_minsized", request("notice")),
            R"({"code":0,"data":{"closed":false,"hided":false,"minsized":false,"wnd_id":"notice"},"msg":""})");
  request_close(*window);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*window); }, 30s));
  EXPECT_TRUE(program.started()) << "only the dialog main quits the program";
}

// A dialog its page closed leaves nothing for the quit that follows to trip over.
TEST_F(dialog_pages_e2e_test, a_quit_after_a_closed_dialog_ends_with_status_0) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> window = pop(program, "notice", 400, 300);
  ASSERT_TRUE(window);
  EXPECT_EQ(call("close_pop_wnd", request("notice")), okay);
  ASSERT_TRUE(test_support::wait_until([&] { return !window_visible(*window); }, 30s));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  const std::string output = read_text(folder->program_output());
  EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
}

TEST_F(dialog_pages_e2e_test, a_page_without_area_opens_nothing_and_leaves_the_focus) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> notice = pop(program, "notice", 400, 300);
  ASSERT_TRUE(notice);
  activate_window(*notice);
  ASSERT_TRUE(wait_for_active(*notice, 10s));
  const auto before = visible_windows(program.pid());
  for (const char* keys : {R"({"wnd_id":"empty","title":"T empty","width":-50,"height":0})",
                           R"({"wnd_id":"empty","osr":true,"location":"right_bottom","width":300})"}) {
    EXPECT_EQ(call("pop_wnd", keys), R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page"})") << keys;
  }
  EXPECT_EQ(call("is_show_minsized", request("empty")),
            R"({"code":0,"data":{"closed":true,"hided":false,"minsized":false,"wnd_id":"empty"},"msg":""})");
  EXPECT_EQ(visible_windows(program.pid()), before) << "a window was opened";
  EXPECT_TRUE(wait_for_active(*notice, 2s)) << "the focus went to " << active_window();
}

TEST_F(dialog_pages_e2e_test, taskbar_entries_titles_and_stacking_follow_what_each_page_asked) {
  olvane_process& program = start_until_loaded();
  Json::Value index = dialog_keys("main_index", 500, 400);
  index["is_taskbar_ico"] = false;
  const std::optional<std::string> index_window = open_shown(program, index, "禾岚");
  Json::Value asked = dialog_keys("asked", 300, 200);
  asked["is_taskbar_ico"] = true;
  const std::optional<std::string> asked_window = open_shown(program, asked, "T asked");
  const std::optional<std::string> notice = pop(program, "notice", 400, 300);
  Json::Value topped = dialog_keys("topped", 350, 250);
  topped["is_top"] = true;
  const std::optional<std::string> topped_window = open_shown(program, topped, "T topped");
  ASSERT_TRUE(index_window && asked_window && notice && topped_window);

  EXPECT_FALSE(has_state(*index_window, "SKIP_TASKBAR")) << "main_index is always on the taskbar";
  EXPECT_FALSE(has_state(*asked_window, "SKIP_TASKBAR"));
  EXPECT_TRUE(has_state(*notice, "SKIP_TASKBAR"));
  EXPECT_TRUE(has_state(*topped_window, "ABOVE"));
  EXPECT_FALSE(has_state(*notice, "ABOVE"));
  activate_window(*notice);
  EXPECT_TRUE(wait_for_active(*notice, 10s));
  EXPECT_TRUE(stacked_above(*topped_window, *notice)) << "is_top keeps the page above the active window";

  // Opening an open name brings it to the front and applies none of the new keys.
  const std::optional<screen_rect> before = window_rect(*index_window);
  Json::Value again = dialog_keys("main_index", 900, 700);
  again["title"] = "T changed";
  again["location"] = "left_top";
  EXPECT_EQ(call("pop_wnd", compact(again)), okay);
  EXPECT_TRUE(wait_for_active(*index_window, 10s));
  EXPECT_EQ(window_rect(*index_window), before);
  EXPECT_EQ(window_title(*index_window), "禾岚");
  EXPECT_EQ(driver->loads("main_index"), 1);
}

TEST_F(dialog_pages_e2e_test, the_drag_strip_moves_the_window_only_from_inside_and_keys_close_nothing) {
  olvane_process& program = start_until_loaded();
  Json::Value shop = dialog_keys("shop", 800, 600);
  shop["drag_start_x"] = 100;
  const std::optional<std::string> window = open_shown(program, shop, "T shop");
  ASSERT_TRUE(window);
  const std::optional<screen_rect> created = window_rect(*window);
  ASSERT_TRUE(created);
  const auto at = [&](int x, int y) { return screen_point{created->x + x, created->y + y}; };

  // Left of the strip's start, and in the last 35 pixels: no drag.
  for (const int x : {90, 770}) {
    drag_pointer(at(x, 20), at(x - 60, 120));
    EXPECT_EQ(window_rect(*window), created) << "press at x " << x;
  }
  // Inside: the window follows the pointer while the button is held, and stops at the release.
  press_and_move_pointer(at(120, 20), at(220, 80));
  screen_rect moved = *created;
  moved.x += 100;
  moved.y += 60;
  EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*window) == moved; }, 10s)) << *window_rect(*window);
  move_and_release_pointer(at(220, 80));
  const std::optional<screen_rect> released = window_rect(*window);
  move_pointer_away();
  EXPECT_EQ(window_rect(*window), released) << "the window no longer follows after the release";

  activate_window(*window);
  ASSERT_TRUE(wait_for_active(*window, 10s));
  press_keys("Escape");
  press_keys("Return");
  EXPECT_EQ(call("is_show_minsized", request("shop")),
            R"({"code":0,"data":{"closed":false,"hided":false,"minsized":false,"wnd_id":"shop"},"msg":""})");
  EXPECT_TRUE(window_visible(*window));
}

TEST_F(dialog_pages_e2e_test, a_full_screen_page_covers_the_screen_and_cannot_be_dragged) {
  olvane_process& program = start_until_loaded();
  Json::Value full = dialog_keys("full", 400, 300);
  full["is_fullscreen"] = true;
  full["drag_start_x"] = 100;
  const std::optional<std::string> window = open_shown(program, full, "T full");
  ASSERT_TRUE(window);
  const screen_rect screen{0, 0, 1920, 1080};
  EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*window) == screen; }, 10s)) << *window_rect(*window);
  drag_pointer({120, 20}, {320, 220});
  EXPECT_EQ(window_rect(*window), screen);
}

TEST_F(dialog_pages_e2e_test, closing_the_dialog_main_through_the_window_manager_quits_the_program) {
  olvane_process& program = start_until_loaded();
  Json::Value main_dialog = dialog_keys("main", 400, 300);
  main_dialog["url"] = main_url() + "?name=main_dialog";
  open(main_dialog);
  EXPECT_EQ(call("show_pop_wnd", request("main")), okay);
  const std::optional<std::string> window = wait_for_titled_window(program.pid(), "T main");
  ASSERT_TRUE(window);
  request_close(*window);
  EXPECT_TRUE(program.wait_exit(30s)) << "the close of the dialog main quits";
}

TEST_F(dialog_pages_e2e_test, a_locked_page_takes_the_front_back_until_it_is_unlocked) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> lock = pop(program, "lock", 500, 400);
  const std::optional<std::string> other = pop(program, "other", 300, 200);
  ASSERT_TRUE(lock && other);
  lock_then_switch(*lock, *other);
  EXPECT_TRUE(wait_for_active(*lock, 5s)) << "timer 1 takes the front back";
  request_close(*lock);
  EXPECT_TRUE(wait_for_active(*lock, 2s));
  EXPECT_TRUE(window_visible(*lock)) << "the close request is ignored while locked";

  EXPECT_EQ(call("unlock_screen", request("lock")), okay);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*lock); }, 10s));
  // Shown again unlocked, it leaves the front to the user: the timer stopped.
  ASSERT_TRUE(pop(program, "lock", 500, 400));
  activate_window(*other);
  EXPECT_FALSE(wait_for_active(*lock, 2s));

  lock_then_switch(*lock, *other);
  EXPECT_TRUE(wait_for_active(*lock, 5s)) << "a lock after the unlock holds again";
  EXPECT_EQ(call("unlock_screen", request("lock")), okay);
}

TEST_F(dialog_pages_e2e_test, with_the_lock_off_lock_screen_only_brings_the_page_to_the_front) {
  write_config_ini("[config]\nlock=off\n");
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> lock = pop(program, "lock", 500, 400);
  const std::optional<std::string> other = pop(program, "other", 300, 200);
  ASSERT_TRUE(lock && other);
  lock_then_switch(*lock, *other);
  EXPECT_FALSE(wait_for_active(*lock, 2s)) << "nothing takes the front back";
  request_close(*lock);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*lock); }, 10s)) << "an unlocked page closes";
}

TEST_F(dialog_pages_e2e_test, relayed_texts_arrive_exactly) {
  olvane_process& program = start_until_loaded();
  ASSERT_TRUE(pop(program, "notice", 400, 300));
  const std::string content = "it's a \\ back\nslash 中文 \"q\"";
  Json::Value relay;
  relay["wnd_id"] = "notice";
  relay["content"] = content;
  EXPECT_EQ(call("to_browser", compact(relay)), okay);
  EXPECT_TRUE(driver->wait_for_received("notice", "to_browser", content));
  const std::string all = R"({"type":"hello","v":"'\\"})";
  call("to_browsers", all);
  EXPECT_TRUE(driver->wait_for_received("notice", "AppCallback", all));
  EXPECT_TRUE(driver->wait_for_received("main", "AppCallback", all));
}

// The primary monitor right of where a second monitor would be: the display lists one monitor of
// 1920 x 1080 at x = 1280 of a 3200 x 1080 screen. A dialog page and an off-screen page land on
// the primary as on a desktop that starts with it.
class shifted_primary_e2e_test : public dialog_pages_e2e_test {
 protected:
  static constexpr private_desktop::monitor primary{1280, 0, 1920, 1080};
  private_desktop::options desktop_options() const override {
    return {.tray = true, .screen = "3200x1080", .primary_monitor = primary};
  }
};

TEST_F(shifted_primary_e2e_test, pages_centred_on_the_work_area_show_in_the_middle_of_the_primary) {
  olvane_process& program = start_until_loaded();
  const std::optional<screen_rect> area = work_area();
  ASSERT_TRUE(area);
  const int work_height = std::min(area->bottom(), primary.height) - area->y;
  const std::optional<std::string> dialog = pop(program, "notice", 400, 300);
  Json::Value off_screen = dialog_keys("board", 300, 200);
  off_screen["osr"] = true;
  const std::optional<std::string> board = open_shown(program, off_screen, "T board");
  const struct {
    const char* name;
    std::optional<std::string> window;
    int width, height;
  } pages[] = {{"dialog", dialog, 400, 300}, {"off-screen page", board, 300, 200}};
  for (const auto& page : pages) {
    ASSERT_TRUE(page.window) << page.name;
    const screen_rect expected{primary.x + (primary.width - page.width) / 2, area->y + (work_height - page.height) / 2,
                               page.width, page.height};
    EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*page.window) == expected; }, 20s))
        << page.name << " at " << window_rect(*page.window).value_or(screen_rect{}) << " instead of " << expected;
  }
}

// The monitor is laid out anew at the screen's left edge while pages are up, as when the monitors
// are rearranged: the desktop page keeps its place on the monitor, and the dialog the change left
// on no monitor moves onto it, as far from its corner as it was.
TEST_F(shifted_primary_e2e_test, the_desktop_page_follows_its_monitor_and_a_dialog_left_off_it_moves_onto_it) {
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(call("show_pop_wnd", request("main")), okay);
  const std::optional<std::string> main_page = wait_for_titled_window(program.pid(), "main");
  ASSERT_TRUE(main_page);
  const std::optional<std::string> dialog = pop(program, "notice", 400, 300);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test_support::wait_until([&] { return window_rect(*main_page) && window_rect(*main_page)->x == primary.x; }))
      << "the desktop page at " << window_rect(*main_page).value_or(screen_rect{});
  const screen_rect main_before = window_rect(*main_page).value_or(screen_rect{});
  const screen_rect dialog_before = window_rect(*dialog).value_or(screen_rect{});
  ASSERT_TRUE(desktop->lay_out_monitor({0, primary.y, primary.width, primary.height}));
  const screen_rect main_after{main_before.x - primary.x, main_before.y, main_before.width, main_before.height};
  const screen_rect dialog_after{dialog_before.x - primary.x, dialog_before.y, dialog_before.width, dialog_before.height};
  EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*main_page) == main_after; }, 20s))
      << "the desktop page at " << window_rect(*main_page).value_or(screen_rect{}) << " instead of " << main_after;
  EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*dialog) == dialog_after; }, 20s))
      << "the dialog at " << window_rect(*dialog).value_or(screen_rect{}) << " instead of " << dialog_after;
}

// Two monitors, Xorg's dummy outputs DUMMY0 (the primary) and DUMMY1 to its right, laid out anew
// while olvane runs.
class two_monitors_e2e_test : public dialog_pages_e2e_test {
 protected:
  private_desktop::options desktop_options() const override {
    return {.tray = true, .outputs = {{0, 0, 1920, 1080}, {1920, 0, 1600, 900}}};
  }
  struct output_layout {
    std::string mode;  // empty: off
    int x = 0, y = 0;
  };
  // A random layout: each output at one of the driver's modes, or the second one off, side by
  // side or one below the other, either one the primary.
  struct layout {
    output_layout outputs[2];
    int primary = 0;
    // The xrandr arguments that make it.
    std::vector<std::string> arguments() const {
      int width = 0, height = 0;
      std::vector<std::string> args;
      for (int i = 0; i < 2; ++i) {
        const output_layout& o = outputs[i];
        args.insert(args.end(), {"--output", "DUMMY" + std::to_string(i)});
        if (o.mode.empty()) {
          args.push_back("--off");
          continue;
        }
        args.insert(args.end(), {"--mode", o.mode, "--pos", std::to_string(o.x) + "x" + std::to_string(o.y)});
        if (i == primary) args.push_back("--primary");
        width = std::max(width, o.x + size_of(o.mode).first);
        height = std::max(height, o.y + size_of(o.mode).second);
      }
      args.insert(args.begin(), {"--fb", std::to_string(width) + "x" + std::to_string(height)});
      return args;
    }
    // Where the output shows on the screen.
    screen_rect rect_of(int output) const {
      const auto [width, height] = size_of(outputs[output].mode);
      return {outputs[output].x, outputs[output].y, width, height};
    }
  };
  static std::pair<int, int> size_of(const std::string& mode) {
    const auto x = mode.find('x');
    return {std::stoi(mode.substr(0, x)), std::stoi(mode.substr(x + 1))};
  }
  static constexpr const char* modes[] = {"1920x1080", "1600x900", "1280x720", "1024x768"};
  static layout random_layout(std::mt19937& random) {
    const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    layout made;
    made.outputs[0].mode = modes[pick(4)];
    if (pick(4) > 0) made.outputs[1].mode = modes[pick(4)];
    made.primary = made.outputs[1].mode.empty() ? 0 : pick(2);
    if (!made.outputs[1].mode.empty()) {
      const auto first = size_of(made.outputs[0].mode);
      const auto second = size_of(made.outputs[1].mode);
      switch (pick(3)) {
        case 0: made.outputs[1].x = first.first; break;   // right of the first
        case 1: made.outputs[0].x = second.first; break;  // left of it
        default: made.outputs[1].y = first.second; break; // below it
      }
    }
    return made;
  }
};

// Bursts of three layouts 0.1 s apart: once each has settled, the desktop page covers its monitor
// (DUMMY0, the one it opened on) exactly. ZORVIK_LAYOUT_BURSTS sets how many bursts (a long run),
// ZORVIK_LAYOUT_SEED other layouts (a failure names its seed); the default ones pass through a
// window manager fitting the page to a minimum size it had not yet heard the end of.
TEST_F(two_monitors_e2e_test, the_desktop_page_covers_its_monitor_after_every_burst_of_layout_changes) {
  for (const char* mode : modes) ASSERT_TRUE(desktop->xrandr({"--addmode", "DUMMY1", mode}));
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(call("show_pop_wnd", request("main")), okay);
  const std::optional<std::string> main_page = wait_for_titled_window(program.pid(), "main");
  ASSERT_TRUE(main_page);
  const screen_rect first_monitor{0, 0, 1920, 1080};
  ASSERT_TRUE(test_support::wait_until([&] { return window_rect(*main_page) == first_monitor; }))
      << "the desktop page at " << window_rect(*main_page).value_or(screen_rect{});
  const char* asked = std::getenv("ZORVIK_LAYOUT_BURSTS");
  const int bursts = asked ? std::max(1, std::atoi(asked)) : 4;
  const char* seed_asked = std::getenv("ZORVIK_LAYOUT_SEED");
  const unsigned seed = seed_asked ? static_cast<unsigned>(std::strtoul(seed_asked, nullptr, 10)) : 2651092960u;
  std::mt19937 random(seed);
  for (int burst = 0; burst < bursts; ++burst) {
    layout last;
    std::string tried;
    for (int change = 0; change < 3; ++change) {
      if (change > 0) std::this_thread::sleep_for(100ms);
      last = random_layout(random);
      for (const auto& arg : last.arguments()) tried += arg + " ";
      tried += "| ";
      ASSERT_TRUE(desktop->xrandr(last.arguments())) << "seed " << seed << ": " << tried;
    }
    const screen_rect monitor = last.rect_of(0);
    EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*main_page) == monitor; }, 20s))
        << "seed " << seed << ", burst " << burst << ": " << tried << "the desktop page at "
        << window_rect(*main_page).value_or(screen_rect{}) << " instead of " << monitor;
  }
}

}  // namespace
}  // namespace olvane_e2e

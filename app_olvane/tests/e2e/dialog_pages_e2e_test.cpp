// Dialog pages of the running olvane on a private desktop: opened, placed and driven by the main
// page's calls, the screen lock against the user's window switching, and relays between pages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
  // Opens the probe page `name` as a dialog page from the main page; its window once shown.
  std::optional<std::string> pop(olvane_process& program, const std::string& name, int width, int height) {
    Json::Value page;
    page["wnd_id"] = name;
    page["title"] = "T " + name;
    page["url"] = main_url() + "?name=" + name;
    page["location"] = "center";
    page["width"] = width;
    page["height"] = height;
    EXPECT_EQ(call("pop_wnd", compact(page)), okay);
    EXPECT_TRUE(driver->wait_for_page(name)) << name;
    return wait_for_titled_window(program.pid(), "T " + name);
  }
  std::string main_url() const {
    test_support::wait_until([&] { return !driver->location("main").empty(); }, 30s);
    const std::string location = driver->location("main");
    return location.substr(0, location.find('?'));
  }
  static std::string request(const std::string& name) { return R"({"wnd_id":")" + name + R"("})"; }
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

TEST_F(dialog_pages_e2e_test, a_locked_page_takes_the_front_back_until_it_is_unlocked) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> lock = pop(program, "lock", 500, 400);
  const std::optional<std::string> other = pop(program, "other", 300, 200);
  ASSERT_TRUE(lock && other);
  EXPECT_EQ(call("lock_screen", request("lock")), okay);
  EXPECT_TRUE(wait_for_active(*lock, 10s));
  activate_window(*other);
  EXPECT_TRUE(wait_for_active(*lock, 5s)) << "timer 1 takes the front back";
  request_close(*lock);
  EXPECT_TRUE(wait_for_active(*lock, 2s));
  EXPECT_TRUE(window_visible(*lock)) << "the close request is ignored while locked";

  EXPECT_EQ(call("unlock_screen", request("lock")), okay);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*lock); }, 10s));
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

}  // namespace
}  // namespace olvane_e2e

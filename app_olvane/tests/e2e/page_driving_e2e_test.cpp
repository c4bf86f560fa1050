// Page windows of the running olvane driven by the main page's calls: show, hide, minimise,
// maximise, restore, state, drag strip and close, on dialog, off-screen and desktop-layer pages,
// read back from the X server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <string>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

// Page calls are checked against whole reply strings, so this is the exact text of a successful
// reply with empty data.
const std::string okay = R"({"code":0,"data":"","msg":""})";

std::string request(const std::string& name) { return R"({"wnd_id":")" + name + R"("})"; }

// The keys are written in a fixed order (closed, hided, minsized, wnd_id) because replies are
// compared as whole strings.
std::string state_reply(const std::string& name, bool minsized, bool hided, bool closed) {
  auto text = [](bool value) { return value ? "true" : "false"; };
  return std::string(R"({"code":0,"data":{"closed":)") + text(closed) + R"(,"hided":)" + text(hided) +
         R"(,"minsized":)" + text(minsized) + R"(,"wnd_id":")" + name + R"("},"msg":""})";
}

class page_driving_e2e_test : public olvane_test {
 protected:
  // Opens the probe page `name` through the page call `opener` with `description`; the window it
  // shows once the page loaded.
  std::optional<std::string> open_page(const olvane_process& program, const std::string& opener,
                                       const std::string& name, Json::Value description) {
    // The visible windows are captured before the call, so the page's window can be told apart as
    // the new one. The URL is the main page's address plus ?name=, which lets wait_for_page(name)
    // find the probe page.
    const std::vector<std::string> before = visible_windows(program.pid());
    description["wnd_id"] = name;
    description["url"] = main_url() + "?name=" + name;
    EXPECT_EQ(call(opener, zorvik::write_compact_json(description)), okay) << opener;
    EXPECT_TRUE(driver->wait_for_page(name)) << name;
    return wait_for_new_window(program.pid(), before);
  }
  std::optional<std::string> pop_dialog(const olvane_process& program, const std::string& name, int width,
                                        int height) {
    // A centred dialog titled "T " plus the name, with the given size.
    Json::Value description;
    description["title"] = "T " + name;
    description["location"] = "center";
    description["width"] = width;
    description["height"] = height;
    return open_page(program, "pop_wnd", name, description);
  }
  std::optional<std::string> pop_off_screen(const olvane_process& program, const std::string& name) {
    // An off-screen page at the top left, 300 by 200.
    Json::Value description;
    description["osr"] = true;
    description["location"] = "left_top";
    description["width"] = 300;
    description["height"] = 200;
    return open_page(program, "pop_wnd", name, description);
  }
  std::string main_url() const {
    // Waits up to 30 s for the main page's location. The address is cut at the first '?'; if there
    // is none, find gives npos and the whole location is kept.
    test_support::wait_until([&] { return !driver->location("main").empty(); }, 30s);
    const std::string location = driver->location("main");
    return location.substr(0, location.find('?'));
  }
  // Both helpers poll the X server for up to 20 s.
  static bool wait_for_visible(const std::string& window, bool visible) {
    return test_support::wait_until([&] { return window_visible(window) == visible; }, 20s);
  }
  static bool wait_for_rect(const std::string& window, const screen_rect& wanted) {
    return test_support::wait_until([&] { return window_rect(window) == wanted; }, 20s);
  }
};

// For each page, minimising must set the HIDDEN window state and report minsized, hide must report
// hided, and is_top must set ABOVE. After close, the dialog reports closed while the off-screen
// page only reports hided.
TEST_F(page_driving_e2e_test, the_state_follows_minimise_hide_and_close_for_dialog_and_off_screen_pages) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> dialog = pop_dialog(program, "notice", 400, 300);
  const std::optional<std::string> off_screen = pop_off_screen(program, "ball");
  ASSERT_TRUE(dialog && off_screen);
  for (const auto& [name, window] : {std::pair{"notice", *dialog}, std::pair{"ball", *off_screen}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("is_show_minsized", request(name)), state_reply(name, false, false, false));
    EXPECT_EQ(call("show_minsized", request(name)), okay);
    EXPECT_TRUE(test_support::wait_until([&] { return has_state(window, "HIDDEN"); }, 20s)) << "iconified";
    EXPECT_EQ(call("is_show_minsized", request(name)), state_reply(name, true, false, false));

    EXPECT_EQ(call("show_pop_wnd", request(name)), okay);
    EXPECT_TRUE(wait_for_visible(window, true));
    EXPECT_EQ(call("hide_pop_wnd", request(name)), okay);
    EXPECT_TRUE(wait_for_visible(window, false));
    EXPECT_EQ(call("is_show_minsized", request(name)), state_reply(name, false, true, false));

    EXPECT_EQ(call("show_pop_wnd", R"({"is_top":true,"wnd_id":")" + std::string(name) + R"("})"), okay);
    EXPECT_TRUE(wait_for_visible(window, true));
    EXPECT_TRUE(test_support::wait_until([&] { return has_state(window, "ABOVE"); }, 20s)) << "is_top";
    EXPECT_EQ(call("close_pop_wnd", request(name)), okay);
    EXPECT_TRUE(wait_for_visible(window, false));
  }
  EXPECT_EQ(call("is_show_minsized", request("notice")), state_reply("notice", false, false, true));
  EXPECT_EQ(call("is_show_minsized", request("ball")), state_reply("ball", false, true, false))
      << "close_pop_wnd only hides an off-screen page";

  // Both calls answer okay, but the log shows the difference: the first close logs ret = 1 and
  // marks the page closed, and the second, on an already closed page, logs ret = 0.
  EXPECT_EQ(call("close_pop_osr_wnd", request("ball")), okay);
  EXPECT_TRUE(wait_for_log("handler_close_pop_osr_wnd, ret = 1"));
  EXPECT_EQ(call("is_show_minsized", request("ball")), state_reply("ball", false, false, true));
  EXPECT_EQ(call("close_pop_osr_wnd", request("ball")), okay);
  EXPECT_TRUE(wait_for_log("handler_close_pop_osr_wnd, ret = 0"));
  EXPECT_TRUE(program.started());
}

TEST_F(page_driving_e2e_test, restore_returns_a_dragged_and_maximised_dialog_to_its_created_rectangle) {
  olvane_process& program = start_until_loaded();
  const std::optional<std::string> dialog = pop_dialog(program, "shop", 600, 400);
  ASSERT_TRUE(dialog);
  const std::optional<screen_rect> created = window_rect(*dialog);
  ASSERT_TRUE(created);

  // The drag strip is the top 40 px of the 600 px wide dialog. Pressing at the created corner plus
  // (300, 20), inside the strip, and releasing at plus (100, 170) moves the dialog by (-200,
  // +150), which gives the dragged rectangle below.
  EXPECT_EQ(call("drag_wnd", R"({"wnd_id":"shop","x":0,"y":0,"w":600,"h":40})"), okay);
  drag_pointer({created->x + 300, created->y + 20}, {created->x + 100, created->y + 170});
  const screen_rect dragged{created->x - 200, created->y + 150, created->width, created->height};
  ASSERT_TRUE(wait_for_rect(*dialog, dragged)) << window_rect(*dialog).value_or(screen_rect{});

  EXPECT_EQ(call("show_maxsized", request("shop")), okay);
  // Maximising must fill the whole 1920 by 1080 screen from the origin. Restoring then returns the
  // dialog to its created rectangle, not to the dragged one.
  EXPECT_TRUE(wait_for_rect(*dialog, screen_rect{0, 0, 1920, 1080})) << window_rect(*dialog).value_or(screen_rect{});
  EXPECT_EQ(call("show_restore", request("shop")), okay);
  EXPECT_TRUE(wait_for_rect(*dialog, *created)) << window_rect(*dialog).value_or(screen_rect{});
}

// A numeric wnd_id fails the conversion to a string. Each call must answer code -1 with its
// handler's name followed directly by the conversion error; show_pop_wnd and close_pop_wnd both
// name the same handler.
TEST_F(page_driving_e2e_test, wrong_kinds_of_member_answer_the_handlers_own_failure) {
  start_until_loaded();
  const std::string type_error = "Type is not convertible to string";
  const struct {
    const char* call;
    const char* handler;
  } rows[] = {
      {"show_pop_wnd", "CMainFrame::handler_show_web_single_page"},
      {"close_pop_wnd", "CMainFrame::handler_show_web_single_page"},
      {"hide_pop_wnd", "CMainFrame::handler_hide_single_page"},
      {"show_minsized", "CMainFrame::handler_show_minsized_single_page"},
      {"show_maxsized", "CMainFrame::handler_show_maxsized_single_page"},
      {"show_restore", "CMainFrame::handler_show_restore_single_page"},
      {"is_show_minsized", "CMainFrame::handler_is_single_page_show"},
      {"drag_wnd", "CMainFrame::handler_drag_area"},
      {"close_pop_osr_wnd", "CMainFrame::handler_close_pop_osr_wnd"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(call(row.call, R"({"wnd_id":7})"),
              std::string(R"({"code":-1,"data":"","msg":")") + row.handler + type_error + R"("})")
        << row.call;
  }
}

TEST_F(page_driving_e2e_test, a_hidden_desktop_layer_page_stays_hidden_while_show_pop_wnd_shows_the_main_page) {
  olvane_process& program = start_until_loaded();
  // The main page starts hidden, so its later display can only come from show_pop_wnd.
  EXPECT_EQ(call("is_show_minsized", request("main")), state_reply("main", false, true, false))
      << "the main page starts hidden";
  // A desktop-layer page opened by position and size at (100, 100), 300 by 200.
  Json::Value description;
  description["x"] = 100;
  description["y"] = 100;
  description["width"] = 300;
  description["height"] = 200;
  const std::optional<std::string> live = open_page(program, "pop_shadow_wnd", "live", description);
  ASSERT_TRUE(live);

  EXPECT_EQ(call("hide_pop_wnd", request("live")), okay);
  EXPECT_TRUE(wait_for_visible(*live, false));
  // show_pop_wnd on the desktop-layer page is answered okay, yet the state query that follows
  // reports it closed.
  EXPECT_EQ(call("show_pop_wnd", request("live")), okay);
  EXPECT_EQ(call("is_show_minsized", request("live")), state_reply("live", false, false, true))
      << "desktop-layer pages are not consulted";
  EXPECT_EQ(call("show_pop_wnd", request("main")), okay);
  EXPECT_TRUE(shown_main_page_window(program.pid())) << "the main page was not shown";
  // After show_pop_wnd on the main page has shown the main page's window, the hidden desktop-layer
  // page must still not be visible.
  EXPECT_FALSE(window_visible(*live)) << "show_pop_wnd does not show a desktop-layer page";
}

}  // namespace
}  // namespace olvane_e2e

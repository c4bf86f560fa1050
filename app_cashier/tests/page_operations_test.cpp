// The operations pages call on open pop-up pages, on the headless backend and the fake engine.
#include <string>
#include <tuple>

#include "app_cashier/tests/main_frame_fixture.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace cashier_testing {
namespace {

const std::string ok = R"({"code":0,"data":"","msg":""})";

// The state is_pop_wnd_show answers for `id`.
std::string state_reply(const std::string& id, bool minsized, bool hided, bool closed) {
  Json::Value state;
  state["wnd_id"] = id;
  state["minsized"] = minsized;
  state["hided"] = hided;
  state["closed"] = closed;
  return zorvik::api_reply(0, "", state);
}

std::string with_id(const std::string& id, const std::string& more = "") {
  return R"({"wnd_id":")" + id + "\"" + more + "}";
}

// RECT as left, top, right, bottom, for comparing and printing.
std::tuple<LONG, LONG, LONG, LONG> edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

bool is_topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

class page_operations_test : public main_frame_test {
 protected:
  // An off-screen page opened through pop_wnd, its browser arrived.
  HWND pop_osr(const std::string& id) {
    EXPECT_EQ(frame->handler_web_single_page(with_id(id, R"(,"osr":true,"width":300,"height":200)")), ok);
    cef_fake::run_pending();
    return frame->find_page_window(id);
  }
  std::string state_of(const std::string& id) { return frame->handler_is_single_page_show(with_id(id)); }
};

TEST_F(page_operations_test, off_screen_pages_are_shown_hidden_and_minimised_but_never_closed) {
  HWND page = pop_osr("pop");
  ASSERT_NE(page, nullptr);
  RECT placed{};
  GetWindowRect(page, &placed);
  const struct {
    std::string call;
    std::string state;
    bool topmost;
  } steps[] = {
      {"hide", state_reply("pop", false, true, false), false},
      {"show", state_reply("pop", false, false, false), false},
      {"minimise", state_reply("pop", true, false, false), false},
      {"show", state_reply("pop", false, false, false), false},
      {"show on top", state_reply("pop", false, false, false), true},
      {"close", state_reply("pop", false, true, false), true},
      {"show on top", state_reply("pop", false, false, false), true},
      // Maximise, restore, drag strip and lock are for windowed pages only.
      {"maximise", state_reply("pop", false, false, false), true},
      {"restore", state_reply("pop", false, false, false), true},
      {"drag", state_reply("pop", false, false, false), true},
      {"lock", state_reply("pop", false, false, false), true},
      {"unlock", state_reply("pop", false, false, false), true},
  };
  for (const auto& step : steps) {
    std::string answer;
    if (step.call == "hide") answer = frame->handler_hide_single_page(with_id("pop"));
    if (step.call == "show") answer = frame->handler_show_web_single_page(with_id("pop"), true);
    if (step.call == "show on top") answer = frame->handler_show_web_single_page(with_id("pop", R"(,"is_top":true)"), true);
    if (step.call == "minimise") answer = frame->handler_show_minsized_single_page(with_id("pop"));
    if (step.call == "close") answer = frame->handler_show_web_single_page(with_id("pop"), false);
    if (step.call == "maximise") answer = frame->handler_show_maxsized_single_page(with_id("pop"));
    if (step.call == "restore") answer = frame->handler_show_restore_single_page(with_id("pop"));
    if (step.call == "drag") answer = frame->handler_drag_area(with_id("pop", R"(,"x":1,"y":1,"w":9,"h":9)"));
    if (step.call == "lock") answer = frame->lock_screen(with_id("pop"));
    if (step.call == "unlock") answer = frame->unlock_screen(with_id("pop"));
    EXPECT_EQ(answer, ok) << step.call;
    EXPECT_EQ(state_of("pop"), step.state) << step.call;
    EXPECT_EQ(is_topmost(page), step.topmost) << step.call;
    RECT rect{};
    GetWindowRect(page, &rect);
    EXPECT_EQ(edges(rect), edges(placed)) << step.call;
  }
  EXPECT_EQ(frame->find_page_window("pop"), page);
}

TEST_F(page_operations_test, a_page_that_is_not_open_reads_closed_and_is_left_alone) {
  pop_osr("pop");
  const struct {
    std::string params;
    std::string state;
  } cases[] = {
      {with_id("nobody"), state_reply("nobody", false, false, true)},
      {"not json", state_reply("", false, false, true)},
      {"{}", state_reply("", false, false, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(frame->handler_is_single_page_show(c.params), c.state) << c.params;
  for (const std::string& params : {with_id("nobody"), std::string("not json")}) {
    EXPECT_EQ(frame->handler_hide_single_page(params), ok);
    EXPECT_EQ(frame->handler_show_web_single_page(params, false), ok);
  }
  EXPECT_EQ(state_of("pop"), state_reply("pop", false, false, false));
}

TEST_F(page_operations_test, members_of_the_wrong_kind_answer_the_label_and_change_nothing) {
  HWND page = pop_osr("pop");
  using handler_t = std::string (CMainFrame::*)(const std::string&);
  const struct {
    handler_t handler;
    std::string label;
    std::string params;
  } cases[] = {
      {&CMainFrame::handler_hide_single_page, "CMainFrame::handler_hide_single_page", R"({"wnd_id":7})"},
      {&CMainFrame::handler_show_minsized_single_page, "CMainFrame::handler_show_minsized_single_page", "[1]"},
      {&CMainFrame::handler_show_maxsized_single_page, "CMainFrame::handler_show_maxsized_single_page",
       R"({"wnd_id":["pop"]})"},
      {&CMainFrame::handler_show_restore_single_page, "CMainFrame::handler_show_restore_single_page",
       R"({"wnd_id":{}})"},
      {&CMainFrame::handler_drag_area, "CMainFrame::handler_drag_area", R"({"wnd_id":"pop","x":"1"})"},
      {&CMainFrame::handler_drag_area, "CMainFrame::handler_drag_area", R"({"wnd_id":"pop","h":1e40})"},
      {&CMainFrame::handler_is_single_page_show, "CMainFrame::handler_is_single_page_show", R"({"wnd_id":1.5})"},
      {&CMainFrame::lock_screen, "CMainFrame::lock_screen", R"({"wnd_id":[]})"},
      {&CMainFrame::unlock_screen, "CMainFrame::unlock_screen", "\"pop\""},
  };
  for (const auto& c : cases) {
    const Json::Value reply = *zorvik::parse_json((frame.get()->*c.handler)(c.params));
    EXPECT_EQ(reply["code"], -1) << c.params;
    EXPECT_EQ(reply["data"], "") << c.params;
    EXPECT_TRUE(reply["msg"].asString().starts_with(c.label) && reply["msg"].asString().size() > c.label.size())
        << c.label << " " << reply["msg"];
  }
  for (const std::string params : {R"({"wnd_id":"pop","is_top":"yes"})", R"({"wnd_id":5})"}) {
    for (bool show : {true, false}) {
      const Json::Value reply = *zorvik::parse_json(frame->handler_show_web_single_page(params, show));
      EXPECT_EQ(reply["code"], -1) << params;
      EXPECT_TRUE(reply["msg"].asString().starts_with("CMainFrame::handler_show_web_single_page")) << params;
    }
  }
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(state_of("pop"), state_reply("pop", false, false, false));
}

TEST_F(page_operations_test, the_hover_ball_command_minimises_main_and_toggles_the_ball) {
  HWND main = pop_osr("main");
  HWND ball = pop_osr("hoverball");
  ShowWindow(main, SW_SHOW);
  ShowWindow(ball, SW_HIDE);
  const struct {
    bool ball_visible;
    bool hidden_flag_after;
  } presses[] = {{true, false}, {false, true}, {true, false}};
  for (const auto& press : presses) {
    send(WM_COMMAND, ID_TOGGLE_HOVERBALL);
    EXPECT_TRUE(IsIconic(main));
    EXPECT_EQ(IsWindowVisible(ball) != FALSE, press.ball_visible);
    EXPECT_EQ(frame->m_bHoverBallHidden, press.hidden_flag_after);
  }
}

}  // namespace
}  // namespace cashier_testing

// The operations pages call on open pop-up pages, on the headless backend and the fake engine.
#include <string>

#include "app_cashier/size_grip.h"
#include "app_cashier/tests/main_frame_fixture.h"
#include "app_cashier/web_dialog.h"
#include "cpp_lib/page_api/cashier/hotkeys.h"
#include "platform/win/hotkeys.h"
#include "platform/win/monitors.h"
#include "platform/win/core/named_objects.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace cashier_testing {
namespace {

// The answer of each successful operation: code 0, empty data and an empty message.
const std::string ok = R"({"code":0,"data":"","msg":""})";

// The state is_pop_wnd_show answers for `id`.
std::string state_reply(const std::string& id, bool minsized, bool hided, bool closed) {
  // Built through api_reply, so key order and formatting match the handler's own reply.
  Json::Value state;
  state["wnd_id"] = id;
  state["minsized"] = minsized;
  state["hided"] = hided;
  state["closed"] = closed;
  return zorvik::api_reply(0, "", state);
}

// more is placed before the closing brace and must start with a comma, e.g. with_id("pop",
// ",\"x\":1") gives {"wnd_id":"pop","x":1}.
std::string with_id(const std::string& id, const std::string& more = "") {
  return R"({"wnd_id":")" + id + "\"" + more + "}";
}

bool is_topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// Opens pages through the same handlers pages call, and maps operation names to those handlers.
class page_operations_test : public pop_up_test {
 protected:
  // A windowed page opened through pop_wnd (400 x 300 unless `more` gives a size), its browser arrived.
  std::shared_ptr<CefWebDlg> pop_dialog(const std::string& id, const std::string& more = "") {
    // The 400 x 300 default is added only when more does not already give a width.
    const std::string size = more.find("\"width\"") == std::string::npos ? R"(,"width":400,"height":300)" : "";
    EXPECT_EQ(frame->handler_web_single_page(with_id(id, R"(,"url":"http://127.0.0.1:9980/p.html")" + size + more)), ok);
    // The fake engine delivers browsers later; running pending work lets the dialog finish before
    // it is looked up.
    cef_fake::run_pending();
    // Null when no dialog is filed under id.
    return frame->m_dlgPages.find(id).value_or(nullptr);
  }
  static RECT window_rect(const std::shared_ptr<CefWebDlg>& dialog) {
    RECT rect{};
    dialog->GetWindowRect(&rect);
    return rect;
  }
  // An off-screen page opened through pop_wnd, its browser arrived.
  HWND pop_osr(const std::string& id) {
    EXPECT_EQ(frame->handler_web_single_page(with_id(id, R"(,"osr":true,"width":300,"height":200)")), ok);
    cef_fake::run_pending();
    return frame->find_page_window(id);
  }
  std::string state_of(const std::string& id) { return frame->handler_is_single_page_show(with_id(id)); }
  // The answer of the operation `call` on the page `id`.
  std::string operate(const std::string& call, const std::string& id) {
    if (call == "hide") return frame->handler_hide_single_page(with_id(id));
    // The same handler shows (true) or closes (false); "close" is sent as the false form.
    if (call == "show") return frame->handler_show_web_single_page(with_id(id), true);
    if (call == "show on top") return frame->handler_show_web_single_page(with_id(id, R"(,"is_top":true)"), true);
    if (call == "minimise") return frame->handler_show_minsized_single_page(with_id(id));
    if (call == "close") return frame->handler_show_web_single_page(with_id(id), false);
    if (call == "maximise") return frame->handler_show_maxsized_single_page(with_id(id));
    if (call == "restore") return frame->handler_show_restore_single_page(with_id(id));
    if (call == "drag") return frame->handler_drag_area(with_id(id, R"(,"x":1,"y":1,"w":9,"h":9)"));
    if (call == "lock") return frame->lock_screen(with_id(id));
    if (call == "unlock") return frame->unlock_screen(with_id(id));
    // A name with no handler returns text no handler produces, so a misspelt call fails the
    // comparison with ok.
    return "<no such operation>";
  }
};

// An off-screen page keeps its rectangle and stays open: close only hides it, so the state reads
// hided, not closed, and find_page_window still finds it. Once show on top sets topmost, nothing
// later in the list clears it. Maximise, restore, drag and lock answer ok but change nothing.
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
    EXPECT_EQ(operate(step.call, "pop"), ok) << step.call;
    EXPECT_EQ(state_of("pop"), step.state) << step.call;
    EXPECT_EQ(is_topmost(page), step.topmost) << step.call;
    RECT rect{};
    GetWindowRect(page, &rect);
    EXPECT_EQ(edges(rect), edges(placed)) << step.call;
  }
  EXPECT_EQ(frame->find_page_window("pop"), page);
}

// An unknown id, text that does not parse, and an object without an id all read as closed, with an
// empty id when none could be read. Hide and close on them answer ok and leave pop open.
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

// A wnd_id or other member of the wrong JSON type, a non-object JSON text, or a number beyond int
// range (1e40) makes each handler answer -1 with empty data. The message starts with the handler's
// name and adds more after it. Unparsable text answers ok elsewhere; these parse but do not fit.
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
    // Member-function pointers let one loop call each handler with its own params.
    const Json::Value reply = *zorvik::parse_json((frame.get()->*c.handler)(c.params));
    EXPECT_EQ(reply["code"], -1) << c.params;
    EXPECT_EQ(reply["data"], "") << c.params;
    EXPECT_TRUE(reply["msg"].asString().starts_with(c.label) && reply["msg"].asString().size() > c.label.size())
        << c.label << " " << reply["msg"];
  }
  // The show handler is checked in both its show and close forms, and pop must still be visible
  // and open afterwards.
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

// Each ID_TOGGLE_HOVERBALL minimises main and flips the ball's visibility; m_bHoverBallHidden is
// false whenever the ball ends up shown. The ball starts hidden, so the first press shows it.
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

// A windowed page closed through show_web_single_page with false is hidden and dropped from the
// page map. It then reads closed, a later show leaves it closed, and find_page_window returns
// null. Show never leaves a dialog topmost. Opening the id again builds a new dialog with a second
// browser.
TEST_F(page_operations_test, windowed_pages_are_shown_minimised_hidden_and_closed_out_of_the_map) {
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("pop", R"(,"width":300,"height":200)");
  ASSERT_TRUE(dialog);
  HWND page = dialog->GetSafeHwnd();
  ASSERT_EQ(cef_fake::state().browsers.size(), 1u);
  const struct {
    std::string call;
    std::string state;
  } steps[] = {
      {"hide", state_reply("pop", false, true, false)},
      {"show", state_reply("pop", false, false, false)},
      {"minimise", state_reply("pop", true, false, false)},
      {"show on top", state_reply("pop", false, false, false)},
      {"minimise", state_reply("pop", true, false, false)},
      {"show", state_reply("pop", false, false, false)},
      {"close", state_reply("pop", false, false, true)},
      {"show", state_reply("pop", false, false, true)},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(operate(step.call, "pop"), ok) << step.call;
    EXPECT_EQ(state_of("pop"), step.state) << step.call;
    EXPECT_FALSE(is_topmost(page)) << step.call << ": a dialog is never left topmost by show";
  }
  EXPECT_FALSE(IsWindowVisible(page)) << "closed: hidden";
  EXPECT_EQ(frame->find_page_window("pop"), nullptr);

  const std::shared_ptr<CefWebDlg> reopened = pop_dialog("pop");
  ASSERT_TRUE(reopened);
  EXPECT_NE(reopened, dialog) << "a fresh dialog";
  EXPECT_EQ(cef_fake::state().browsers.size(), 2u);
  EXPECT_EQ(state_of("pop"), state_reply("pop", false, false, false));
}

// In a work area starting at (100,100), left_top places the 800 x 600 dialog at {100,100,900,700},
// and m_rcNormal keeps that through maximise. Maximise hides the size grip and empties the drag
// strip. Restore returns to the placed rectangle and resets the strip to {0,0,765,50}, i.e. width
// 800 minus 35, 50 high. A second maximise in a row changes nothing.
TEST_F(page_operations_test, maximise_and_restore_return_to_the_placed_rectangle_and_reset_the_strip) {
  set_work_area({100, 100, 1920, 1040});
  const std::shared_ptr<CefWebDlg> dialog =
      pop_dialog("mainIndex", R"(,"location":"left_top","width":800,"height":600,"is_resizing":true)");
  ASSERT_TRUE(dialog);
  ASSERT_NE(dialog->m_pSizeGrip, nullptr);
  const RECT placed{100, 100, 900, 700};
  EXPECT_EQ(edges(window_rect(dialog)), edges(placed));
  // This strip is not what restore brings back; restore uses the default strip.
  frame->handler_drag_area(R"({"wnd_id":"mainIndex","x":10,"y":0,"w":200,"h":40})");

  const struct {
    std::string call;
    bool zoomed;
    RECT drag;
    bool grip_visible;
  } steps[] = {
      {"maximise", true, {}, false},
      {"restore", false, {0, 0, 765, 50}, true},
      {"maximise", true, {}, false},
      {"maximise", true, {}, false},
      {"restore", false, {0, 0, 765, 50}, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(operate(step.call, "mainIndex"), ok);
    EXPECT_EQ(IsZoomed(dialog->GetSafeHwnd()) != FALSE, step.zoomed) << step.call;
    EXPECT_EQ(edges(dialog->m_rcDrag), edges(step.drag)) << step.call;
    EXPECT_EQ(edges(dialog->m_rcNormal), edges(placed)) << step.call;
    EXPECT_EQ(IsWindowVisible(dialog->m_pSizeGrip->GetSafeHwnd()) != FALSE, step.grip_visible) << step.call;
    if (!step.zoomed) {
      EXPECT_EQ(edges(window_rect(dialog)), edges(placed)) << step.call;
    }
  }
}

// A new 600-wide dialog's strip is {0,0,565,50}, 35 less than its width. A valid call stores x, y,
// w, h as left, top, right, bottom and sets m_bDragEnabled to 1. Unparsable text or another id
// answers ok and stores nothing, a string member or a value beyond int range answers -1, and only
// an id stores an empty strip.
TEST_F(page_operations_test, drag_wnd_stores_the_strip_edges_or_nothing) {
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("pop", R"(,"width":600,"height":400)");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(edges(dialog->m_rcDrag), edges({0, 0, 565, 50})) << "the strip of a new dialog";
  dialog->m_bDragEnabled = 0;
  const struct {
    std::string params;
    int code;
    RECT strip;
    int enabled;
  } cases[] = {
      {R"({"wnd_id":"pop","x":10,"y":0,"w":200,"h":40})", 0, {10, 0, 200, 40}, 1},
      {"not json", 0, {10, 0, 200, 40}, 1},
      {R"({"wnd_id":"pop","x":"5","y":0,"w":9,"h":9})", -1, {10, 0, 200, 40}, 1},
      {R"({"wnd_id":"pop","x":1,"y":2,"w":3,"h":1e20})", -1, {10, 0, 200, 40}, 1},
      {R"({"wnd_id":"other","x":1,"y":2,"w":3,"h":4})", 0, {10, 0, 200, 40}, 1},
      {R"({"wnd_id":"pop"})", 0, {0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    const Json::Value reply = *zorvik::parse_json(frame->handler_drag_area(c.params));
    EXPECT_EQ(reply["code"], c.code) << c.params;
    EXPECT_EQ(edges(dialog->m_rcDrag), edges(c.strip)) << c.params;
    EXPECT_EQ(dialog->m_bDragEnabled, c.enabled) << c.params;
  }
}

TEST_F(page_operations_test, a_drag_wnd_text_that_does_not_parse_stores_nothing) {
  // Such a text has no id: the only dialog it could reach is the one filed under the empty id.
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("", R"(,"width":600,"height":400)");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(frame->handler_drag_area(R"({"wnd_id":"","x":10,"y":0,"w":200,"h":40})"), ok);
  dialog->m_bDragEnabled = 0;
  for (const char* params : {"not json", "", "{", R"({"wnd_id":)", R"({"wnd_id":"","x":1,"y":2,"w":3,"h":4)"}) {
    EXPECT_EQ(frame->handler_drag_area(params), ok) << params;
    EXPECT_EQ(edges(dialog->m_rcDrag), edges({10, 0, 200, 40})) << params;
    EXPECT_EQ(dialog->m_bDragEnabled, 0) << params;
  }
}

// Only a missing lock setting or exactly "on" locks; "ON" does not. lock_screen always restores
// the page and sets it in front. A locked page takes the foreground back within 100 ms and ignores
// SC_CLOSE. Unlock hides the page and stops timer 1. A page can lock again, and closing it through
// the page ends the lock.
TEST_F(page_operations_test, the_screen_lock_follows_the_lock_setting) {
  const struct {
    std::string config;
    bool locks;
  } cases[] = {
      {"", true},
      {"[config]\r\nlock=on\r\n", true},
      {"[config]\r\nlock=off\r\n", false},
      {"[config]\r\nlock=ON\r\n", false},
  };
  for (const auto& c : cases) {
    // The log level line is kept in each config written.
    dir.write_file("config/config.ini", "[log]\r\nlevel=1\r\n" + c.config);
    // The previous case closed "lock" through the page handler, which drops a windowed page from
    // the map, so each case opens a new dialog.
    const std::shared_ptr<CefWebDlg> dialog = pop_dialog("lock");
    ASSERT_TRUE(dialog);
    HWND page = dialog->GetSafeHwnd();
    ShowWindow(page, SW_MINIMIZE);
    EXPECT_EQ(frame->lock_screen(with_id("lock")), ok) << c.config;
    EXPECT_EQ(dialog->m_bLocked, c.locks) << c.config;
    EXPECT_TRUE(IsWindowVisible(page) && !IsIconic(page)) << c.config << ": brought to the front in any case";
    EXPECT_EQ(GetForegroundWindow(), page) << c.config;

    // Another window takes the front; a locked page takes it back on its timer.
    SetForegroundWindow(window);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(GetForegroundWindow() == page, c.locks) << c.config;

    // The window manager's close request leaves a locked page open.
    SendMessageW(page, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(IsWindowVisible(page) != FALSE, c.locks) << c.config;
    EXPECT_EQ(dialog->m_bLocked, c.locks) << c.config;

    EXPECT_EQ(frame->unlock_screen(with_id("lock")), ok) << c.config;
    EXPECT_FALSE(dialog->m_bLocked) << c.config;
    EXPECT_FALSE(IsWindowVisible(page)) << c.config;
    // KillTimer fails on id 1, so no lock timer remains.
    EXPECT_FALSE(KillTimer(page, 1)) << c.config << ": the lock's timer is stopped";

    EXPECT_EQ(frame->lock_screen(with_id("lock")), ok) << c.config;
    EXPECT_EQ(dialog->m_bLocked, c.locks) << c.config << ": locks again after an unlock";
    frame->handler_show_web_single_page(with_id("lock"), false);
    EXPECT_FALSE(dialog->m_bLocked) << c.config << ": closing by the page ends the lock";
  }
}

// A windowed page named main opens hidden, and the app_cashier mapping exists while it is open.
// Closing it through the page handler takes the quit path with status 0.
TEST_F(page_operations_test, a_windowed_page_main_opens_hidden_and_closing_it_takes_the_quit_path) {
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("main");
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(IsWindowVisible(dialog->GetSafeHwnd()));
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier");
  ASSERT_NE(mapping, nullptr);
  CloseHandle(mapping);
  EXPECT_TRUE(exit_statuses.empty());
  EXPECT_EQ(frame->handler_show_web_single_page(with_id("main"), false), ok);
  EXPECT_EQ(exit_statuses, std::vector<int>{0});
}

// hotkey_call_out minimises mainIndex when it is the active window; otherwise it restores the page
// and brings it to the front. Before each press the table makes active whichever window the window
// manager would have activated, so two presses with the main window active both restore. The log
// names the page as MainWnd.
TEST_F(page_operations_test, hotkey_call_out_minimises_the_active_main_index_and_restores_it_next) {
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("mainIndex");
  ASSERT_TRUE(dialog);
  HWND page = dialog->GetSafeHwnd();
  zorvik::hotkey_record_t record{};
  record.oper = "hotkey_call_out";
  record.modifiers = MOD_CONTROL | MOD_SHIFT;
  record.vk = VK_F1;
  send(zorvik::WM_REGISTER_HOTKEY, reinterpret_cast<WPARAM>(&record));
  // Before each press the window manager has made `active` the active window (it activates
  // another window when one is minimised).
  const struct {
    HWND active;
    bool iconic_after;
  } presses[] = {{page, true}, {window, false}, {page, true}, {window, false}, {window, false}};
  for (const auto& press : presses) {
    SetForegroundWindow(press.active);
    ASSERT_TRUE(win::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_F1));
    pump();
    EXPECT_EQ(IsIconic(page) != FALSE, press.iconic_after);
    EXPECT_TRUE(IsWindowVisible(page));
    if (!press.iconic_after) {
      EXPECT_EQ(GetForegroundWindow(), page);
    }
  }
  const std::string main = std::to_string(reinterpret_cast<std::intptr_t>(page));
  EXPECT_TRUE(logged("MainWnd:" + main + "."));
}

// The same places on the primary monitor wherever the second monitor lies.
TEST_F(page_operations_test, screen_modes_centre_main_index_in_the_work_area) {
  // Small mode sizes mainIndex to 1501 x 856 and large mode to 1800 x 1220. Each takes half the
  // spare width and height of the work area, rounded down: (1920 - 1501) / 2 = 209 and (1040 -
  // 856) / 2 = 92. A side that does not fit takes the work area's whole extent. The expected
  // places are the same for every second-monitor layout.
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("mainIndex", R"(,"width":800,"height":600)");
  ASSERT_TRUE(dialog);
  for (const auto& each : test_support::monitor_layouts()) {
    SCOPED_TRACE(each.name);
    layout = each;
    set_work_area({0, 0, 1920, 1040});
    frame->switch_screen_small();
    EXPECT_EQ(edges(window_rect(dialog)), edges({209, 92, 1710, 948}));
    // m_rcNormal follows each new placement, so a later restore returns there.
    EXPECT_EQ(edges(dialog->m_rcNormal), edges({209, 92, 1710, 948}));
    frame->switch_screen_large();
    EXPECT_EQ(edges(window_rect(dialog)), edges({60, 0, 1860, 1040})) << "1220 high does not fit: capped";
    set_work_area({60, 0, 1920, 1080});
    frame->switch_screen_small();
    EXPECT_EQ(edges(window_rect(dialog)), edges({179, 112, 1680, 968})) << "not shifted by the taskbar";
    set_work_area({0, 30, 1700, 1280});
    frame->switch_screen_large();
    EXPECT_EQ(edges(window_rect(dialog)), edges({0, 15, 1700, 1235})) << "the capped side starts at the work area";
    set_work_area({0, 0, 2560, 1440});
    frame->switch_screen_large();
    EXPECT_EQ(edges(window_rect(dialog)), edges({380, 110, 2180, 1330})) << "where it fits, as given";
  }
}

// With mainIndex bound as the main page, notify_exists restores the minimised dialog and brings it
// in front of the main window.
TEST_F(page_operations_test, a_second_start_restores_a_minimised_main_index) {
  const std::shared_ptr<CefWebDlg> dialog = pop_dialog("mainIndex");
  ASSERT_TRUE(dialog);
  HWND page = dialog->GetSafeHwnd();
  core->api().bind_main_web(R"({"wnd_id":"mainIndex"})");
  ShowWindow(page, SW_MINIMIZE);
  SetForegroundWindow(window);
  send(RegisterWindowMessageW(L"notify_exists"));
  EXPECT_FALSE(IsIconic(page));
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(GetForegroundWindow(), page);
}

}  // namespace
}  // namespace cashier_testing

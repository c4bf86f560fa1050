// The main window: its start, the tray icon and menu, second starts, the page-ready wait and the
// quit paths.
#include "app_olvane/tests/main_frame_fixture.h"
#include "platform/win/menu.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/tray.h"

namespace olvane_testing {
namespace {

// Exercises the main window that the main_frame_test fixture creates: its hidden start and tray
// icon, the tray status switch and tray-manager restart, the double click and the registered
// "_short_cut_param" message that push scripts to the main page, the timer-driven desktop-layer
// note and page-ready wait, and the session-end and quit paths that release the named mappings.
// Tests call the fixture's send, pump and advance between actions and checks. tray_tip returns the
// tip of the fixture's tray icon, or "<no icon>" when the icon is gone, so a failed comparison
// prints a readable value instead of dereferencing an empty optional.
std::wstring tray_tip(HWND window) {
  const auto icon = win::tray_icon(window, tray_icon_id);
  return icon ? icon->tip : L"<no icon>";
}

// The window must start with zero width and height, not visible, and with WS_EX_TOOLWINDOW as its
// whole extended style, so any other extended bit fails the equality; the tray icon starts with
// the offline tip and reports through WM_TRAY_NOTIFY.
TEST_F(main_frame_test, starts_hidden_as_a_tool_window_with_its_title_and_an_offline_tray_icon) {
  wchar_t title[64] = {};
  // The 64-character buffer truncates a longer title, which then shows up as a mismatch rather
  // than an overflow.
  GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::wstring(title), L"@12221#app_olvane");
  EXPECT_FALSE(IsWindowVisible(window));
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), WS_EX_TOOLWINDOW);
  const auto icon = win::tray_icon(window, tray_icon_id);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->tip, L"禾岚[离线]");
  EXPECT_EQ(icon->callback_message, WM_TRAY_NOTIFY);
}

// Three cases: composition on with custom_win7=0 sets the note's timer; custom_win7=1, or
// composition off, sets no timer at all.
TEST_F(main_frame_test, the_desktop_layer_note_waits_for_composition_and_no_custom_win7) {
  const struct {
    bool composition;
    const char* custom_win7;
    bool noted;
  } cases[] = {{true, "0", true}, {true, "1", false}, {false, "0", false}};
  for (const auto& c : cases) {
    win::set_composition_enabled(c.composition);
    // config.ini is rewritten before each CMainFrame is created so that each window reads its own
    // case's value.
    dir.write_file("a/b/config/config.ini", std::string("[config]\r\ncustom_win7=") + c.custom_win7 + "\r\n");
    CMainFrame other(*app);
    ASSERT_TRUE(other.Create(IDD_MAIN_FRAME));
    // The second note is due a second later, on a timer rather than asleep on the GUI thread.
    advance(std::chrono::milliseconds(999));
    // KillTimer returns nonzero only when TIMER_DESKTOP_LAYER is still set on that window, so
    // after 999 ms it tells whether the note was scheduled; it also removes the timer before the
    // window is destroyed.
    EXPECT_EQ(KillTimer(other.GetSafeHwnd(), TIMER_DESKTOP_LAYER) != FALSE, c.noted) << c.custom_win7;
    other.DestroyWindow();
  }
  advance(std::chrono::milliseconds(1000));
  // By now the fixture's own window has passed well over a second, so its timer must already have
  // ended by itself.
  EXPECT_FALSE(KillTimer(window, TIMER_DESKTOP_LAYER)) << "the note is posted once";
}

// Statuses 1 and 5 both give the online tip and 0 the offline one; the order 1, 0, 5, 0 checks
// each switch in both directions, and every send must return 1.
TEST_F(main_frame_test, tray_status_switches_the_tip_and_any_non_zero_value_is_online) {
  const struct {
    WPARAM status;
    const wchar_t* tip;
  } cases[] = {{1, L"禾岚[在线]"}, {0, L"禾岚[离线]"}, {5, L"禾岚[在线]"}, {0, L"禾岚[离线]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(send(WM_TRAY_STATUS, c.status), 1);
    EXPECT_EQ(tray_tip(window), c.tip) << c.status;
    // The icon handle stays set through every switch; only the tip changes.
    EXPECT_NE(win::tray_icon(window, tray_icon_id)->icon, nullptr) << c.status;
  }
}

TEST_F(main_frame_test, a_restarted_tray_manager_brings_the_icon_back_offline) {
  // Going online first makes the check meaningful: after tray_manager_started and a pump the icon
  // is back, and with the offline tip rather than the online one it had.
  send(WM_TRAY_STATUS, 1);
  win::tray_manager_started();
  pump();
  EXPECT_EQ(tray_tip(window), L"禾岚[离线]");
}

TEST_F(main_frame_test, a_double_click_on_the_tray_icon_pushes_tray_dbclick_to_the_main_page) {
  // open_browser opens the "main" page whose scripts are recorded; the double click must reach it
  // as exactly one app_callback of type tray_dbclick, and be logged.
  const auto main = open_browser("main");
  win::tray_icon_clicked(window, tray_icon_id, WM_LBUTTONDBLCLK);
  pump();
  EXPECT_EQ(scripts(main), std::vector<std::string>{app_callback(R"({"type":"tray_dbclick"})")});
  EXPECT_TRUE(logged("double lbutton is down."));
}

// Service number 100 pushes tray_dbclick and -191, which wraps as an unsigned WPARAM, pushes the
// call_admin pendant item; both answer 1. Unknown numbers such as 12345 and 0 answer 0 and push
// nothing.
TEST_F(main_frame_test, short_cut_param_pushes_by_service_number_and_answers_whether_it_knew_it) {
  const auto main = open_browser("main");
  const UINT short_cut_param = RegisterWindowMessageW(L"_short_cut_param");
  const struct {
    WPARAM number;
    LRESULT answer;
    std::vector<std::string> pushed;
  } cases[] = {
      {100, 1, {app_callback(R"({"type":"tray_dbclick"})")}},
      {static_cast<WPARAM>(-191), 1, {app_callback(R"({"item":"call_admin","type":"pendant"})")}},
      {12345, 0, {}},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    // Clearing executed before each case keeps the pushes of earlier cases out of the comparison.
    main->main_frame->executed.clear();
    EXPECT_EQ(send(short_cut_param, c.number), c.answer) << static_cast<long>(c.number);
    EXPECT_EQ(scripts(main), c.pushed) << static_cast<long>(c.number);
  }
}

TEST_F(main_frame_test, page_loaded_waits_for_the_ready_flag_on_a_timer_at_most_four_times) {
  // Before the page exists: the send returns at once and the checks end after four ticks.
  EXPECT_EQ(send(WM_PAGE_LOADED, 1), 0);
  // With the flag never set, the timer ends itself after four ticks, so KillTimer then finds
  // nothing to remove.
  for (int tick = 0; tick < 4; ++tick) advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(KillTimer(window, TIMER_PAGE_READY)) << "the timer stopped by itself";

  // The flag set between two checks ends the wait at the next tick.
  send(WM_PAGE_LOADED, 1);
  advance(std::chrono::milliseconds(500));
  // Setting the flag between two ticks lets the next tick see it and stop the timer.
  frame->m_bPageCreated = true;
  advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(KillTimer(window, TIMER_PAGE_READY));

  // Once the flag is set there is nothing to wait for; other values do nothing.
  for (const WPARAM which : {WPARAM{1}, WPARAM{2}}) {
    EXPECT_EQ(send(WM_PAGE_LOADED, which), 0);
    EXPECT_FALSE(KillTimer(window, TIMER_PAGE_READY)) << which;
  }
}

TEST_F(main_frame_test, the_window_reports_the_work_area_size) {
  win::set_monitors({monitor({0, 0, 1920, 1080}, {60, 0, 1920, 1080}, true)});
  // The work area runs from x=60 to 1920, so the width is 1920 - 60 = 1860 and the height 1080;
  // the answer is JSON with code 0 and an empty msg.
  EXPECT_EQ(frame->get_sys_resolution_ratio(""), R"({"code":0,"data":{"h":1080,"w":1860},"msg":""})");
}

// A null handle is only logged; a minimised popup is restored and shown, and both the iconic
// branch and the later step write the log lines checked below.
TEST_F(main_frame_test, show_visible_restores_a_minimised_window_and_ignores_none) {
  frame->show_visible(nullptr);
  EXPECT_TRUE(logged("show_visible h is invalid"));
  WNDCLASSEXW page_class;
  page_class.lpfnWndProc = DefWindowProcW;
  page_class.lpszClassName = L"OlvaneShowVisible";
  RegisterClassExW(&page_class);
  HWND page = CreateWindowExW(0, L"OlvaneShowVisible", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(page, nullptr);
  ShowWindow(page, SW_MINIMIZE);
  frame->show_visible(page);
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_FALSE(IsIconic(page));
  EXPECT_TRUE(logged("show_visible h is IsIconic"));
  EXPECT_TRUE(logged("show_visible h set !top 2"));
  DestroyWindow(page);
}

TEST_F(main_frame_test, the_session_end_closes_the_window_and_releases_both_blocks) {
  // map_file publishes both blocks under their names, so after the session end neither name can be
  // opened only if the window released both.
  frame->m_mainPageBlock.map_file(7, L"app_olvane");
  frame->m_mainFrameBlock.map_file(8, L"mainframe_olvane");
  // WM_ENDSESSION with TRUE must destroy the window itself; the pump lets the destruction and
  // OnDestroy finish.
  send(WM_ENDSESSION, TRUE);
  pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(logged("**********OnDestroy**********"));
  for (const wchar_t* name : {L"app_olvane", L"mainframe_olvane"}) {
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);
  }
}

class quit_test : public main_frame_test {
 protected:
  // The chooser set in a test captures that test's locals by reference, so it is cleared before
  // the fixture tears down.
  void TearDown() override {
    win::set_headless_menu_chooser({});
    main_frame_test::TearDown();
  }
};

TEST_F(quit_test, quit_in_the_tray_menu_ends_the_other_copies_then_its_own_after_releasing_the_blocks) {
  frame->m_mainFrameBlock.map_file(1, L"mainframe_olvane");
  std::vector<UINT> offered;
  // The chooser records every command the tray menu offers and picks ID_QUIT; the menu must offer
  // ID_QUIT and nothing else.
  win::set_headless_menu_chooser([&](const std::vector<win::menu_item>& items) {
    for (const auto& item : items) offered.push_back(item.command);
    return ID_QUIT;
  });
  win::tray_icon_clicked(window, tray_icon_id, WM_RBUTTONUP);
  pump();

  EXPECT_EQ(offered, std::vector<UINT>{ID_QUIT});
  // The menu quit ends the other copies once and then this process once, after removing the tray
  // icon, releasing the frame block and flushing the log line.
  EXPECT_EQ(other_copy_ends, 1);
  EXPECT_EQ(own_ends, 1);
  EXPECT_FALSE(win::tray_icon(window, tray_icon_id).has_value());
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"mainframe_olvane"), nullptr) << "named objects released";
  EXPECT_NE(log_as_written().find("main process quit"), std::string::npos) << "logs flushed";
}

TEST_F(quit_test, requit_ends_only_its_own_process_after_releasing_the_blocks) {
  frame->m_mainFrameBlock.map_file(1, L"mainframe_olvane");
  // Sent directly, WM_QUIT_MAIN_PROCESS ends this process alone: own_ends reaches 1 while
  // other_copy_ends stays 0, and the icon, block and log are handled as in the menu quit.
  send(WM_QUIT_MAIN_PROCESS);
  EXPECT_EQ(own_ends, 1);
  EXPECT_EQ(other_copy_ends, 0) << "the other copies run on";
  EXPECT_FALSE(win::tray_icon(window, tray_icon_id).has_value());
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"mainframe_olvane"), nullptr);
  EXPECT_NE(log_as_written().find("main process requit"), std::string::npos) << "logs flushed";
}

}  // namespace
}  // namespace olvane_testing

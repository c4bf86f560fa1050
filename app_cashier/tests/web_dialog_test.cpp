// The console's browser dialog on the headless backend over the fake engine: creation and
// styles, the drag strip, keys, system commands, the screen lock, the scanner pushes and the
// size-grip messages.
#include <chrono>
#include <string>
#include <vector>

#include "app_cashier/size_grip.h"
#include "app_cashier/tests/web_dialog_fixture.h"
#include "cpp_lib/framework/cef/js_code.h"

namespace cashier_testing {
namespace {

using namespace std::chrono_literals;

// Collects the code of each script the fake main frame ran, in the order it ran them; pushes to
// the page show up here.
std::vector<std::string> scripts(const CefRefPtr<cef_fake::fake_browser>& browser) {
  std::vector<std::string> codes;
  for (const auto& script : browser->main_frame->executed) codes.push_back(script.code);
  return codes;
}

// Builds the JavaScript call that pushing this JSON to AppCallback should produce, so expectations
// compare whole scripts.
std::string app_callback(const std::string& json) { return zorvik::cef::js_call_code("AppCallback", json); }

// ---- creation ----

TEST_F(web_dialog_test, creation_places_the_window_sets_the_strip_and_requests_the_browser_over_the_client_area) {
  // A window from 200,100 to 800,500 gives a 600 by 400 client area, which is the browser's size
  // and the "600*400" in the log; the creation callback reports "1", and the drag strip is
  // expected to be 565 by 50 at the top left.
  CefWebDlg& dialog = open("pay", {200, 100, 800, 500});
  EXPECT_EQ(edges(window_rect(dialog.m_hWnd)), (std::vector<LONG>{200, 100, 800, 500}));
  EXPECT_EQ(edges(dialog.m_rcPlaced), edges(dialog.m_rcNormal));
  EXPECT_EQ(edges(dialog.m_rcDrag), (std::vector<LONG>{0, 0, 565, 50}));
  EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd));
  const auto browser = last_browser();
  EXPECT_EQ(browser->window_info.parent_window, dialog.m_hWnd);
  EXPECT_EQ(browser->url, "http://127.0.0.1:9980/pay.html");
  EXPECT_EQ(browser->window_info.width, 600);
  EXPECT_EQ(browser->window_info.height, 400);
  EXPECT_TRUE(web->get_browser("pay"));
  EXPECT_EQ(created, std::vector<std::string>{"pay:1"});
  EXPECT_TRUE(log_has("600*400"));
  // "pay" is not the main index page, so it gets no grip.
  EXPECT_EQ(dialog.m_pSizeGrip, nullptr);
}

TEST_F(web_dialog_test, a_dialog_without_a_creation_callback_still_files_its_browser_under_its_name) {
  // With an empty URL and no callbacks the browser still opens, on the constructor's about:blank,
  // and can still be found by name.
  CefWebDlg dialog("about:blank", nullptr, false, false);
  dialog.CreateWeb({0, 0, 400, 300}, "quiet", "", nullptr, nullptr);
  cef_fake::run_pending();
  EXPECT_TRUE(web->get_browser("quiet"));
  EXPECT_EQ(last_browser()->url, "about:blank");
}

TEST_F(web_dialog_test, styles_follow_resizability_and_the_taskbar_flag) {
  const struct {
    bool resizable;
    bool taskbar_icon;
    DWORD style;
    DWORD ex_style;
  } cases[] = {
      {false, false, WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_TOOLWINDOW},
      {false, true, WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_APPWINDOW},
      {true, false, WS_POPUP | WS_VISIBLE | DS_SETFONT | DS_FIXEDSYS, WS_EX_TOOLWINDOW},
      {true, true, WS_POPUP | WS_VISIBLE | DS_SETFONT | DS_FIXEDSYS, WS_EX_APPWINDOW},
  };
  // Each case opens a new dialog while the earlier ones stay open; the topmost bit is masked out
  // of the comparison and then checked on its own to be clear.
  for (const auto& c : cases) {
    CefWebDlg& dialog = open("page", {0, 0, 400, 300}, c.resizable, false, c.taskbar_icon);
    EXPECT_EQ(dialog.GetStyle(), c.style) << c.resizable << c.taskbar_icon;
    EXPECT_EQ(dialog.GetExStyle() & ~WS_EX_TOPMOST, c.ex_style) << c.resizable << c.taskbar_icon;
    EXPECT_FALSE(dialog.GetExStyle() & WS_EX_TOPMOST);
  }
}

TEST_F(web_dialog_test, only_side_message_is_colour_keyed_and_only_main_index_gets_a_grip) {
  // The colour key is white, the same white the dialog paints its background with, and only
  // "side_message" gets it.
  CefWebDlg& side = open("side_message");
  const auto keyed = win::layered_attributes_of(side.m_hWnd);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->flags, LWA_COLORKEY);
  EXPECT_EQ(keyed->color_key, 0xFFFFFFu);
  EXPECT_TRUE(side.GetExStyle() & WS_EX_LAYERED);
  EXPECT_EQ(side.m_pSizeGrip, nullptr);

  CefWebDlg& main_index = open("mainIndex", {100, 100, 1300, 900}, true);
  EXPECT_FALSE(win::layered_attributes_of(main_index.m_hWnd));
  ASSERT_NE(main_index.m_pSizeGrip, nullptr);
  HWND grip = main_index.m_pSizeGrip->GetSafeHwnd();
  EXPECT_TRUE(IsWindowVisible(grip));
  // The grip is a 32-pixel square in the window's bottom-right corner: 1300 - 32 = 1268 and 900 -
  // 32 = 868.
  EXPECT_EQ(edges(window_rect(grip)), (std::vector<LONG>{1268, 868, 1300, 900}));
  EXPECT_EQ(GetParent(grip), main_index.m_hWnd);  // owned: it goes with the dialog
}

TEST_F(web_dialog_test, the_grip_hides_and_comes_back_with_its_dialog) {
  CefWebDlg& main_index = open("mainIndex", {100, 100, 1300, 900}, true);
  ASSERT_NE(main_index.m_pSizeGrip, nullptr);
  HWND grip = main_index.m_pSizeGrip->GetSafeHwnd();
  struct row {
    const char* what;
    std::function<void()> act;
    bool grip_shown;
  };
  // Rows run in order on one dialog, each starting from the state the previous row left; the last
  // row hides the window first, so showing it maximised is a fresh show, and the grip stays hidden
  // on a zoomed dialog.
  const row rows[] = {
      {"the window manager's close (Alt+F4)", [&] { SendMessageW(main_index.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
      {"shown again", [&] { main_index.ShowWeb(); }, true},
      {"hidden", [&] { main_index.HideWeb(); }, false},
      {"shown on top", [&] { main_index.ShowWebTop(true); }, true},
      {"maximised", [&] { main_index.ShowWindow(SW_HIDE); main_index.ShowWindow(SW_SHOWMAXIMIZED); }, false},
  };
  for (const auto& [what, act, grip_shown] : rows) {
    act();
    // The pump delivers anything the action posted before visibility is read.
    pump();
    EXPECT_EQ(IsWindowVisible(grip) != FALSE, grip_shown) << what;
  }
}

TEST_F(web_dialog_test, a_full_screen_dialog_has_no_drag_strip) {
  CefWebDlg& dialog = open("full", {0, 0, 1024, 768}, false, true);
  // A full-screen dialog's drag strip is empty, so the press and move below leave the window where
  // it was.
  EXPECT_EQ(edges(dialog.m_rcDrag), (std::vector<LONG>{0, 0, 0, 0}));
  SendMessageW(dialog.m_hWnd, WM_LBUTTONDOWN, 0, win::pack_point_lparam(100, 20));
  SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, win::pack_point_lparam(300, 220));
  EXPECT_EQ(edges(window_rect(dialog.m_hWnd)), (std::vector<LONG>{0, 0, 1024, 768}));
}

// ---- drag strip ----

TEST_F(web_dialog_test, a_press_starts_a_drag_only_strictly_inside_the_strip) {
  const struct {
    int x;
    int y;
    bool drags;
  } presses[] = {
      {100, 20, true}, {1, 1, true},    {564, 49, true},  {100, 60, false}, {570, 20, false},
      {0, 20, false},  {565, 20, false}, {100, 0, false}, {100, 50, false},
  };
  // With the strip from 0,0 to 565,50, only presses with x from 1 to 564 and y from 1 to 49 drag;
  // the edges of each axis, and points past them, do not.
  CefWebDlg& dialog = open("pay", {200, 100, 800, 500});
  for (const auto& press : presses) {
    // Each press starts from the same place, because a drag in the previous round moved the
    // window.
    dialog.MoveWindow(200, 100, 600, 400);
    // Mouse copies carry the cursor's screen position.
    // The page gets the press and the release; a move that drags the window is kept from it.
    EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_LBUTTONDOWN, 0, win::pack_point_lparam(200 + press.x, 100 + press.y)), 0);
    EXPECT_EQ(dialog.m_bDragging, press.drags) << press.x << "," << press.y;
    // A move that drags returns 1, and a move that is passed on returns 0.
    EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, win::pack_point_lparam(200 + press.x + 30, 100 + press.y + 40)),
              press.drags ? 1 : 0)
        << press.x << "," << press.y;
    // The move is 30 right and 40 down from the press, so a drag shifts the 600 by 400 window from
    // 200,100 to 230,140.
    const std::vector<LONG> moved = press.drags ? std::vector<LONG>{230, 140, 830, 540}
                                                : std::vector<LONG>{200, 100, 800, 500};
    EXPECT_EQ(edges(window_rect(dialog.m_hWnd)), moved) << press.x << "," << press.y;
    EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_LBUTTONUP, 0, 0), 0);
    EXPECT_FALSE(dialog.m_bDragging);
  }
}

TEST_F(web_dialog_test, the_window_follows_each_move_until_the_release) {
  CefWebDlg& dialog = open("pay", {200, 100, 800, 500});
  // The press is at 300,120 and the last move at 250,100, so the window moves by the total -50,-20
  // from where it started: 200,100 becomes 150,80. After the release, the move to 400,400 has no
  // effect.
  SendMessageW(dialog.m_hWnd, WM_LBUTTONDOWN, 0, win::pack_point_lparam(300, 120));
  SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, win::pack_point_lparam(310, 125));
  SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, win::pack_point_lparam(250, 100));
  EXPECT_EQ(edges(window_rect(dialog.m_hWnd)), (std::vector<LONG>{150, 80, 750, 480}));
  SendMessageW(dialog.m_hWnd, WM_LBUTTONUP, 0, 0);
  SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, win::pack_point_lparam(400, 400));
  EXPECT_EQ(edges(window_rect(dialog.m_hWnd)), (std::vector<LONG>{150, 80, 750, 480}));
}

TEST_F(web_dialog_test, with_dragging_disabled_mouse_messages_go_to_the_message_map) {
  CefWebDlg& dialog = open("pay", {200, 100, 800, 500});
  dialog.m_bDragEnabled = 0;
  // With dragging off, a press inside the strip, at client 100,20, does not start a drag.
  SendMessageW(dialog.m_hWnd, WM_LBUTTONDOWN, 0, win::pack_point_lparam(300, 120));
  EXPECT_FALSE(dialog.m_bDragging);
}

// ---- keys and system commands ----

TEST_F(web_dialog_test, escape_and_enter_are_swallowed_and_alt_f4_leaves_the_dialog_open) {
  CefWebDlg& dialog = open("pay");
  // Escape and Enter return 0 from the window and are claimed by PreTranslateMessage; other keys,
  // and F4 as a system key, return 1, and the window stays shown.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0), 0);
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_KEYDOWN, VK_RETURN, 0), 0);
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_KEYDOWN, 'A', 0), 1);
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_SYSKEYDOWN, VK_F4, 0), 1);
  EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd));
  for (const WPARAM key : {VK_ESCAPE, VK_RETURN}) {
    MSG msg{dialog.m_hWnd, WM_KEYDOWN, key, 0, 0, {}};
    EXPECT_TRUE(dialog.PreTranslateMessage(&msg)) << key;
  }
  MSG other{dialog.m_hWnd, WM_KEYDOWN, 'A', 0, 0, {}};
  EXPECT_FALSE(dialog.PreTranslateMessage(&other));
}

TEST_F(web_dialog_test, a_system_close_hides_the_dialog_and_only_main_calls_its_close_callback) {
  // Each dialog stays open when the next is made. A system close hides the window without
  // destroying it, and only "main" reports it, with an empty text, recorded as "main:".
  for (const std::string name : {"main", "pay"}) {
    CefWebDlg& dialog = open(name);
    closed.clear();
    SendMessageW(dialog.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    pump();
    EXPECT_TRUE(IsWindow(dialog.m_hWnd)) << name;
    EXPECT_FALSE(IsWindowVisible(dialog.m_hWnd)) << name;
    EXPECT_EQ(closed, name == "main" ? std::vector<std::string>{"main:"} : std::vector<std::string>{}) << name;
  }
}

TEST_F(web_dialog_test, a_maximise_command_keeps_the_window_styles_and_reloads_the_page) {
  for (const bool resizable : {true, false}) {
    CefWebDlg& dialog = open("pay", {200, 100, 800, 500}, resizable);
    const DWORD style = dialog.GetStyle();
    const DWORD ex_style = dialog.GetExStyle();
    // Maximising keeps every style bit apart from WS_MAXIMIZE, saves the style in m_dwSavedStyle
    // and reloads the page once.
    SendMessageW(dialog.m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(dialog.GetStyle() & ~WS_MAXIMIZE, style) << resizable;
    EXPECT_EQ(dialog.GetExStyle(), ex_style) << resizable;
    EXPECT_TRUE(dialog.GetStyle() & WS_VISIBLE) << resizable;
    EXPECT_EQ(dialog.m_dwSavedStyle & ~WS_MAXIMIZE, style) << resizable;
    EXPECT_EQ(last_browser()->reloads, 1) << resizable;
    EXPECT_TRUE(IsZoomed(dialog.m_hWnd)) << resizable;
    // The page fills the maximised window, and takes the window's size again with the restore,
    // a minimise in between or not.
    const HWND page = last_browser()->host->window;
    RECT client{};
    dialog.GetClientRect(&client);
    // The page window's width and height equal the maximised client area.
    EXPECT_EQ(edges(window_rect(page)).at(2) - edges(window_rect(page)).at(0), client.right) << resizable;
    EXPECT_EQ(edges(window_rect(page)).at(3) - edges(window_rect(page)).at(1), client.bottom) << resizable;
    dialog.ShowWindow(SW_MINIMIZE);
    dialog.ShowWindow(SW_RESTORE);
    // A minimised window that was maximised comes back maximised on the first restore; the second
    // restore returns it to the normal 600 by 400.
    EXPECT_TRUE(IsZoomed(dialog.m_hWnd)) << resizable;
    dialog.ShowWindow(SW_RESTORE);
    EXPECT_EQ(edges(window_rect(page)).at(2) - edges(window_rect(page)).at(0), 600) << resizable;
    EXPECT_EQ(edges(window_rect(page)).at(3) - edges(window_rect(page)).at(1), 400) << resizable;
  }
}

// ---- screen lock ----

// Another window in front, and the dialog no longer topmost.
void put_other_in_front(CefWebDlg& dialog, CefWebDlg& other) {
  // Dropping topmost first means in_front can only hold again once the lock has raised the dialog.
  dialog.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  other.SetForegroundWindow();
  SetFocus(other.m_hWnd);
}

bool in_front(CefWebDlg& dialog) {
  // The dialog counts as in front only when it is both the foreground window and topmost.
  return GetForegroundWindow() == dialog.m_hWnd && (dialog.GetExStyle() & WS_EX_TOPMOST) != 0;
}

TEST_F(web_dialog_test, while_locked_each_tick_brings_the_dialog_to_the_front) {
  CefWebDlg& dialog = open("lock");
  CefWebDlg& other = open("other");
  dialog.start_screen_lock();
  EXPECT_TRUE(dialog.m_bLocked);
  put_other_in_front(dialog, other);
  // The lock acts on a 100 ms tick: after 99 ms nothing has happened, and one more millisecond
  // brings the dialog back with the focus.
  advance(99ms);
  EXPECT_FALSE(in_front(dialog));
  advance(1ms);
  EXPECT_TRUE(in_front(dialog));
  EXPECT_EQ(GetFocus(), dialog.m_hWnd);
}

TEST_F(web_dialog_test, losing_the_focus_takes_it_back_only_while_locked) {
  // Each pass opens new dialogs; once WM_KILLFOCUS names the other window as the new focus, only a
  // locked dialog takes the foreground and the focus back.
  for (const bool locked : {false, true}) {
    CefWebDlg& dialog = open("lock");
    CefWebDlg& other = open("other");
    if (locked) dialog.start_screen_lock();
    put_other_in_front(dialog, other);
    SendMessageW(dialog.m_hWnd, WM_KILLFOCUS, reinterpret_cast<WPARAM>(other.m_hWnd), 0);
    EXPECT_EQ(GetForegroundWindow() == dialog.m_hWnd, locked) << locked;
    EXPECT_EQ(GetFocus() == dialog.m_hWnd, locked) << locked;
    // Stopping the lock keeps its timer from acting on later passes.
    if (locked) dialog.stop_screen_lock();
  }
}

TEST_F(web_dialog_test, two_locked_dialogs_take_turns_at_the_front_without_taking_the_focus_from_each_other_endlessly) {
  CefWebDlg& first = open("lock1");
  CefWebDlg& second = open("lock2");
  first.start_screen_lock();
  second.start_screen_lock();
  SetFocus(first.m_hWnd);
  SetFocus(second.m_hWnd);  // the first takes it back; the second lets it go
  EXPECT_EQ(GetFocus(), first.m_hWnd);
  advance(100ms);
  // Reaching this line shows the focus changes settled instead of bouncing between the two
  // dialogs, and both windows still exist after a tick.
  EXPECT_TRUE(IsWindow(first.m_hWnd) && IsWindow(second.m_hWnd));
  first.stop_screen_lock();
  second.stop_screen_lock();
}

TEST_F(web_dialog_test, a_close_request_while_locked_is_ignored) {
  CefWebDlg& dialog = open("lock");
  CefWebDlg& other = open("other");
  dialog.start_screen_lock();
  // A system close on a locked dialog leaves it shown and locked, and its tick still brings it
  // forward.
  SendMessageW(dialog.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
  EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd));
  EXPECT_TRUE(dialog.m_bLocked);
  put_other_in_front(dialog, other);
  advance(100ms);  // the lock timer still runs
  EXPECT_TRUE(in_front(dialog));
}

TEST_F(web_dialog_test, closing_or_unlocking_a_locked_dialog_stops_the_lock_and_a_new_lock_takes_hold) {
  const struct {
    const char* name;
    void (*end_lock)(CefWebDlg&);
  } endings[] = {
      {"closed by the page", [](CefWebDlg& dialog) { dialog.CloseWeb(); }},
      {"unlocked", [](CefWebDlg& dialog) { dialog.stop_screen_lock(); }},
  };
  // Each way of ending a lock must also stop its timer.
  for (const auto& ending : endings) {
    CefWebDlg& dialog = open("lock");
    CefWebDlg& other = open("other");
    dialog.start_screen_lock();
    ending.end_lock(dialog);
    EXPECT_FALSE(dialog.m_bLocked) << ending.name;
    // ShowWeb makes the dialog visible again before it is put behind the other, whichever ending
    // ran.
    dialog.ShowWeb();
    put_other_in_front(dialog, other);
    // 200 ms is two ticks, so a timer that was still running would have raised the dialog.
    advance(200ms);
    EXPECT_FALSE(in_front(dialog)) << ending.name;  // no timer left
    // A new lock starts a new timer, which acts after one tick.
    dialog.start_screen_lock();
    advance(100ms);
    EXPECT_TRUE(in_front(dialog)) << ending.name;
    dialog.stop_screen_lock();
  }
}

// ---- scanner ----

class scanner : public web_dialog_test {
 protected:
  // Characters posted as the browser's key copies, `gap` apart, then Enter after `gap`.
  void type(CefWebDlg& dialog, const std::string& text, std::chrono::milliseconds gap) {
    // Enter ends each burst; the cast to unsigned char keeps characters above 127 from turning
    // into huge WPARAM values through sign extension.
    for (const char character : text + "\r") {
      // The clock moves by the gap before each character is posted, so the scanner sees that
      // spacing between characters.
      advance(gap);
      PostMessageW(dialog.m_hWnd, WM_CHAR, static_cast<unsigned char>(character), 0);
      pump();
    }
  }
};

// Worked cases: a 13-digit code gives two pushes, "scan" and "meituan"; an 18-digit code starting
// with 28 gives one "paycode" push with source 1; the text after "zorvikcode=" is pushed as
// "zorvikcode"; a 12-digit code gives none.
TEST_F(scanner, a_fast_burst_reaches_the_page_of_the_dialog_as_its_pushes) {
  const struct {
    std::string code;
    std::vector<std::string> pushes;
  } cases[] = {
      {"6901234567892",
       {R"({"code":"6901234567892","type":"scan"})", R"({"code":"6901234567892","type":"meituan"})"}},
      {"281234567890123456", {R"({"code":"281234567890123456","source":1,"type":"paycode"})"}},
      {"zorvikcode=aB3xY9", {R"({"code":"aB3xY9","type":"zorvikcode"})"}},
      {"123456789012", {}},
  };
  for (const auto& c : cases) {
    // Each case gets a new main index dialog, and its browser is the one just made, so each case
    // reads only its own scripts.
    CefWebDlg& dialog = open("mainIndex", {100, 100, 1300, 900}, true);
    const auto browser = last_browser();
    type(dialog, c.code, 20ms);
    std::vector<std::string> expected;
    for (const auto& push : c.pushes) expected.push_back(app_callback(push));
    EXPECT_EQ(scripts(browser), expected) << c.code;
  }
}

TEST_F(scanner, gaps_decide_whether_the_characters_make_a_code) {
  const struct {
    std::chrono::milliseconds gap;
    bool pushed;
  } cases[] = {{200ms, true}, {201ms, false}, {250ms, false}};
  for (const auto& c : cases) {
    CefWebDlg& dialog = open("pay");
    const auto browser = last_browser();
    type(dialog, "1234567890", c.gap);
    EXPECT_EQ(scripts(browser).size(), c.pushed ? 1u : 0u) << c.gap.count();
  }
}

TEST_F(scanner, the_log_shows_the_codes_masked) {
  CefWebDlg& dialog = open("pay");
  type(dialog, "281234567890123456", 10ms);
  // The 18-character code is logged with its length and only its last four digits, and no log or
  // debugger line holds its first ten.
  EXPECT_TRUE(log_has("notify pay code 18 chars ...3456."));
  for (const auto& line : log) EXPECT_EQ(line.find("2812345678"), std::string::npos) << line;
  for (const auto& line : debug_output) EXPECT_EQ(line.find("2812345678"), std::string::npos) << line;
}

TEST_F(scanner, a_voucher_with_quotes_and_backslashes_arrives_unchanged) {
  // The voucher domain comes from the config file here. The expected JSON is built by
  // scan_push_json itself, so the quote and the backslash need no hand escaping, and the page must
  // receive the code unchanged.
  folder.write_file("config/config.ini", "[scan]\r\ntiktok_domain=dy.example\r\n");
  CefWebDlg& dialog = open("pay");
  const auto browser = last_browser();
  const std::string code = R"(https://dy.example/a'b"c\d)";
  type(dialog, code, 10ms);
  EXPECT_EQ(scripts(browser),
            std::vector<std::string>{app_callback(zorvik::scan_push_json({"tiktok", code, std::nullopt}))});
}

TEST_F(scanner, the_default_voucher_domain_is_the_platforms_web_domain) {
  CefWebDlg& dialog = open("pay");
  const auto browser = last_browser();
  // Without a configured domain, a douyin.com link is recognised as a "tiktok" voucher.
  type(dialog, "https://v.douyin.com/AbC12/", 10ms);
  EXPECT_EQ(scripts(browser),
            std::vector<std::string>{app_callback(R"({"code":"https://v.douyin.com/AbC12/","type":"tiktok"})")});
}

// ---- size-grip messages, position changes, size ----

TEST_F(web_dialog_test, grip_steps_resize_the_rectangles_and_the_browser) {
  CefWebDlg& dialog = open("mainIndex", {100, 100, 1300, 900}, true);
  // The grip message carries the new width 1250 and height 840; with left and top at 100, the
  // right becomes 1350 and the bottom 940, and the handler returns 1.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_SIZE_GRIP, 1250, 840), 1);
  EXPECT_EQ(edges(dialog.m_rcPlaced), (std::vector<LONG>{100, 100, 1350, 940}));
  EXPECT_EQ(edges(dialog.m_rcNormal), (std::vector<LONG>{100, 100, 1350, 940}));
  EXPECT_TRUE(debug_has("OnSizeGrip.\n"));
  // A grip-over message also returns 1 and writes its own debugger line.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_GRIP_OVER, 0, 0), 1);
  EXPECT_TRUE(debug_has("OnGripOver.\n"));
}

TEST_F(web_dialog_test, position_changes_are_logged_and_a_move_realigns_the_grip) {
  CefWebDlg& dialog = open("mainIndex", {100, 100, 1300, 900}, true);
  debug_output.clear();
  // Moving the 1200 by 800 window to 50,60 puts its corner at 1250,860, and the realigned grip at
  // 1218,828 to 1250,860.
  dialog.SetWindowPos(nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(debug_has("SwpHide=0|NoMove=0|NoSize=1|NoPos=0|NoOwnerOrder=0|NoZOrder=1|\n"));
  EXPECT_TRUE(debug_has("OnWindowPosChanged.\n"));
  EXPECT_EQ(edges(window_rect(dialog.m_pSizeGrip->GetSafeHwnd())), (std::vector<LONG>{1218, 828, 1250, 860}));
  debug_output.clear();
  // With both NOMOVE and NOSIZE set, the grip is not realigned and no line is written.
  dialog.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  EXPECT_FALSE(debug_has("OnWindowPosChanged.\n"));
}

TEST_F(web_dialog_test, pages_other_than_main_index_get_rounded_corners) {
  CefWebDlg& rounded = open("pay", {0, 0, 400, 300});
  CefWebDlg& square = open("mainIndex", {0, 0, 1200, 800}, true);
  // Both dialogs get the same 500 by 400 place, so only the page name decides the region.
  for (CefWebDlg* dialog : {&rounded, &square}) dialog->MoveWeb({10, 10, 510, 410});
  const auto region = win::window_region_of(rounded.m_hWnd);
  ASSERT_TRUE(region);
  // The region is in window coordinates: the corner 0,0 falls outside because it is rounded, and
  // 499 is the last column inside the 500-wide window.
  EXPECT_FALSE(region->contains({0, 0}));
  EXPECT_TRUE(region->contains({250, 200}));
  EXPECT_TRUE(region->contains({499, 200}));
  EXPECT_FALSE(region->contains({500, 200}));
  EXPECT_FALSE(win::window_region_of(square.m_hWnd));
}

TEST_F(web_dialog_test, move_web_places_the_window_and_makes_it_the_normal_rectangle) {
  CefWebDlg& dialog = open("mainIndex", {100, 100, 1300, 900}, true);
  // Any rectangle given becomes both the normal and the placed rectangle, here 1501 by 856.
  dialog.MoveWeb({200, 150, 1701, 1006});
  EXPECT_EQ(edges(dialog.m_rcNormal), (std::vector<LONG>{200, 150, 1701, 1006}));
  EXPECT_EQ(edges(dialog.m_rcPlaced), (std::vector<LONG>{200, 150, 1701, 1006}));
}

TEST_F(web_dialog_test, the_background_is_white_and_a_maximise_stops_at_the_full_screen_size) {
  // One monitor is set for this test, and TearDown clears it.
  win::set_monitors({{{0, 0, 1366, 768}, {0, 0, 1366, 728}, true}});
  CefWebDlg& dialog = open("pay", {0, 0, 400, 300});
  HDC dc = GetDC(dialog.m_hWnd);
  // Erasing returns 1 and paints the client area white, which is read back from the headless
  // canvas.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(dialog.m_hWnd, dc);
  const auto canvas = win::window_canvas_of(dialog.m_hWnd);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->pixel(200, 150), 0xFFFFFFFFu);
  MINMAXINFO info{};
  SendMessageW(dialog.m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // The maximum size is the full-screen width, and the full-screen height plus one caption height.
  EXPECT_EQ(info.ptMaxSize.x, GetSystemMetrics(SM_CXFULLSCREEN));
  EXPECT_EQ(info.ptMaxSize.y, GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION));
}

}  // namespace
}  // namespace cashier_testing

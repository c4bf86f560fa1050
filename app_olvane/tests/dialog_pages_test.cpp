// Dialog pages of the main window on the headless backend over the fake engine: opening and
// placing them, driving them by name, the screen lock, the relays to pages and game links.
#include <tuple>

#include "app_olvane/tests/main_frame_fixture.h"
#include "tests/support/text_count.h"
#include "tests/support/monitor_layouts.h"
#include "app_olvane/web_dialog.h"
#include "cpp_lib/framework/cef/js_code.h"
#include "platform/win/gdi.h"
#include "app_shared/single_instance.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/shell.h"

namespace olvane_testing {
namespace {

// The reply every handler gives on success; the tests compare whole reply strings against it.
const std::string okay = R"({"code":0,"data":"","msg":""})";
// The SetUp screen: one 1920 by 1080 primary monitor, whose work area below leaves a 40 pixel
// strip at the bottom.
const RECT full_hd{0, 0, 1920, 1080};
const RECT full_hd_work{0, 0, 1920, 1040};

// RECT has no operator==, so rectangles are compared as tuples, which gtest can also print on a
// mismatch.
std::tuple<LONG, LONG, LONG, LONG> edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Stays all zero if GetWindowRect fails, so an invalid window shows up as a zero rectangle in the
// comparisons.
RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Builds the exact reply handler_is_single_page_show is expected to give, with the keys spelled
// the way that reply spells them ("minsized", "hided").
std::string state_reply(const std::string& name, bool minimised, bool hidden, bool closed) {
  Json::Value state;
  state["wnd_id"] = name;
  state["minsized"] = minimised;
  state["hided"] = hidden;
  state["closed"] = closed;
  return zorvik::api_reply(0, "", state);
}

class dialog_pages_test : public main_frame_test {
 protected:
  // Each test starts on the single full_hd monitor; tests that need other layouts call
  // set_monitors again after this.
  void SetUp() override {
    main_frame_test::SetUp();
    win::set_monitors({monitor(full_hd, full_hd_work, true)});
  }

  // A dialog page opened by pop_wnd, its browser arrived.
  std::shared_ptr<CefWebDlg> pop(const std::string& name, const std::string& extra = "") {
    // extra is appended after the defaults, so its keys repeat earlier ones; the first test shows
    // the later location and width are the ones used.
    EXPECT_EQ(frame->handler_web_single_page(R"({"wnd_id":")" + name + R"(","title":"T )" + name +
                                             R"(","url":"http://127.0.0.1:9980/)" + name +
                                             R"(.html","location":"center","width":800,"height":600)" + extra + "}"),
              okay);
    // Runs the fake engine's queued work so the browser is created, then pumps window messages so
    // the dialog finishes showing before it is looked up.
    cef_fake::run_pending();
    pump();
    // Yields nullptr when no dialog of that name exists, which callers check with ASSERT_TRUE
    // before using it.
    return frame->m_dlgPages.find(name).value_or(nullptr);
  }
  HWND pop_osr(const std::string& name) {
    // Unlike pop, the reply is not checked and no messages are pumped; the handle is nullptr if no
    // off-screen page was registered.
    frame->handler_web_single_page(R"({"wnd_id":")" + name + R"(","osr":true,"width":300,"height":200})");
    cef_fake::run_pending();
    return frame->m_osrPages.find(name).value_or(nullptr);
  }
  static std::string request(const std::string& name) { return R"({"wnd_id":")" + name + R"("})"; }
  // Reads at most 63 characters plus the terminator, which is enough for the short titles these
  // tests set.
  std::string title_of(HWND window) {
    wchar_t text[64]{};
    GetWindowTextW(window, text, 64);
    return wstring_to_utf8(text);
  }
  // Finds the fake browser by pointer identity with the one the web layer holds under that name,
  // so its scripts and reload count can be read.
  CefRefPtr<cef_fake::fake_browser> browser_of(const std::string& name) {
    for (const auto& browser : cef_fake::state().browsers) {
      if (web->get_browser(name).get() == browser.get()) return browser;
    }
    return nullptr;
  }
};

// ---- opening and placing ----

TEST_F(dialog_pages_test, a_dialog_page_gets_its_location_rectangle_title_and_a_browser_under_its_name) {
  // monitor_layouts()[1] adds a second monitor, but the expected rectangle is still on the
  // primary: left 760 = (1920 - 400) / 2, and the bottom 980 is 60 above the work area's 1040,
  // with top 680 = 980 - 300.
  win::set_monitors(test_support::monitors_of(test_support::monitor_layouts()[1], full_hd_work));
  const auto dialog = pop("notice", R"(,"location":"center_bottom","width":400,"height":300)");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(edges(window_rect(dialog->GetSafeHwnd())), edges(RECT{760, 680, 1160, 980}));
  EXPECT_EQ(edges(dialog->requested_rect), edges(RECT{760, 680, 1160, 980}));
  EXPECT_EQ(title_of(dialog->GetSafeHwnd()), "T notice");
  EXPECT_TRUE(IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_TRUE(web->get_browser("notice"));
  EXPECT_TRUE(dialog->GetExStyle() & WS_EX_TOOLWINDOW) << "off the taskbar unless asked";
  EXPECT_FALSE(dialog->GetExStyle() & WS_EX_TOPMOST);
  EXPECT_TRUE(win::window_region_of(dialog->GetSafeHwnd())) << "rounded corners";
  EXPECT_TRUE(frame->m_bPageCreated) << "set once the browser exists";
}

TEST_F(dialog_pages_test, placement_follows_the_work_area_and_the_chosen_monitor) {
  const struct {
    const char* name;
    std::vector<win::monitor_record> monitors;
    const char* extra;
    LONG left;
    // The counted warning lines are those starting "[warning] page pop asked for "; clips is how
    // many of them one pop adds.
    std::size_t clips;  // lines of a window clipped to the screens: as asked, then as moved
  } cases[] = {
      {"taskbar on the left", {monitor(full_hd, {60, 0, 1920, 1080}, true)}, R"(,"location":"right_top","width":400)",
       1520, 0},
      {"secondary on two monitors",
       {monitor(full_hd, full_hd_work, true), monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})},
       R"(,"location":"left_top","width":400,"display_to_screen":"secondary")", 1920, 0},
      // The moves would leave part of the window off the screens.
      {"taskbar on the left, at the right edge", {monitor(full_hd, {60, 0, 1920, 1080}, true)},
       R"(,"location":"right_bottom","width":400)", 1520, 1},
      {"wider than the primary, on the secondary",
       {monitor(full_hd, full_hd_work, true), monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040})},
       R"(,"width":3000,"display_to_screen":"secondary")", 840, 2},
  };
  // Every case reuses the name "pop" and closes it at the end, so each pop creates a new dialog
  // rather than bringing back the previous one.
  for (const auto& c : cases) {
    win::set_monitors(c.monitors);
    // Lines already logged by earlier cases are counted first, so only this case's additions are
    // compared with clips.
    const std::size_t lines = test_support::count_of(log_text(), "[warning] page pop asked for ");
    const auto dialog = pop("pop", c.extra);
    ASSERT_TRUE(dialog) << c.name;
    const RECT placed = window_rect(dialog->GetSafeHwnd());
    EXPECT_EQ(placed.left, c.left) << c.name;
    EXPECT_EQ(test_support::count_of(log_text(), "[warning] page pop asked for "), lines + c.clips)
        << c.name;
    frame->close_pop_wnd(request("pop"));
  }
  // Wherever the second monitor lies: the same place on the primary, the right edge of the
  // secondary's work area less the primary's width on the secondary.
  for (const auto& layout : test_support::monitor_layouts()) {
    // The primary work area here starts at x = 60, leaving a width of 1860, and right_top with
    // width 400 puts the left edge at 1520, which is 1460 into that width.
    win::set_monitors(test_support::monitors_of(layout, {60, 0, 1920, 1080}));
    const RECT second = test_support::second_on_screen(layout);
    const struct {
      const char* display;
      RECT expected;
    } places[] = {{"main", {1520, 0, 1920, 300}}, {"secondary", {second.right - 1860 + 1460, second.top, 0, 0}}};
    for (const auto& place : places) {
      const auto dialog = pop("pop", std::string(R"(,"location":"right_top","width":400,"height":300,"display_to_screen":")") +
                                         place.display + "\"");
      ASSERT_TRUE(dialog) << layout.name;
      const RECT placed = window_rect(dialog->GetSafeHwnd());
      EXPECT_EQ(placed.left, place.expected.left) << place.display << ", " << layout.name;
      EXPECT_EQ(placed.top, place.expected.top) << place.display << ", " << layout.name;
      frame->close_pop_wnd(request("pop"));
    }
  }
}

TEST_F(dialog_pages_test, main_index_is_on_the_taskbar_with_the_product_name_and_is_top_keeps_a_page_above) {
  const auto index = pop("main_index");
  // Masking both bits and comparing with WS_EX_APPWINDOW alone checks that the tool-window bit was
  // removed, not just that the app-window bit was set.
  EXPECT_EQ(index->GetExStyle() & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(title_of(index->GetSafeHwnd()), "禾岚");
  // The two flags put a page other than main_index on the taskbar and above other windows.
  const auto shop = pop("shop", R"(,"is_top":true,"is_taskbar_ico":true)");
  EXPECT_TRUE(shop->GetExStyle() & WS_EX_APPWINDOW);
  EXPECT_TRUE(shop->GetExStyle() & WS_EX_TOPMOST);
}

// The page dialogs stay above "main_index": it owns them, whichever opened first.
TEST_F(dialog_pages_test, main_index_owns_the_other_page_dialogs) {
  // shop opens before main_index exists, so the check below shows that the owner is set even for a
  // dialog created earlier.
  const auto before = pop("shop");
  const auto index = pop("main_index");
  const auto after = pop("notice", R"(,"is_top":true)");
  ASSERT_TRUE(before && index && after);
  EXPECT_EQ(GetWindow(before->GetSafeHwnd(), GW_OWNER), index->GetSafeHwnd());
  EXPECT_EQ(GetWindow(after->GetSafeHwnd(), GW_OWNER), index->GetSafeHwnd());
  EXPECT_EQ(GetWindow(index->GetSafeHwnd(), GW_OWNER), nullptr);
}

TEST_F(dialog_pages_test, a_full_screen_page_covers_the_screen_without_a_drag_strip) {
  // The 10 by 10 left_top request is ignored: full screen takes the whole monitor, including the
  // taskbar strip, and leaves the drag rectangle empty.
  const auto dialog = pop("lock", R"(,"is_fullscreen":true,"location":"left_top","width":10,"height":10)");
  EXPECT_EQ(edges(window_rect(dialog->GetSafeHwnd())), edges(full_hd));
  EXPECT_EQ(edges(dialog->m_rcDrag), edges(RECT{}));
  EXPECT_TRUE(IsZoomed(dialog->GetSafeHwnd()));
}

TEST_F(dialog_pages_test, opening_an_open_name_only_brings_it_to_the_front) {
  const auto first = pop("shop", R"(,"drag_start_x":100)");
  // The strip starts at drag_start_x = 100; the other edges come from the dialog itself.
  EXPECT_EQ(edges(first->m_rcDrag), edges(RECT{100, 0, 765, 50}));
  first->ShowWindow(SW_HIDE);
  // Every key given here differs from the first open, yet only the hidden window is shown again
  // and raised above others.
  const auto again = pop("shop", R"(,"location":"left_top","width":300,"height":200,"title":"other","is_top":true)");
  EXPECT_EQ(again, first);
  EXPECT_TRUE(IsWindowVisible(first->GetSafeHwnd()));
  EXPECT_TRUE(first->GetExStyle() & WS_EX_TOPMOST);
  // Still the first placement: 800 by 600 centred in the 1920 by 1040 work area gives left (1920 -
  // 800) / 2 = 560 and top (1040 - 600) / 2 = 220.
  EXPECT_EQ(edges(window_rect(first->GetSafeHwnd())), edges(RECT{560, 220, 1360, 820}));
  EXPECT_EQ(title_of(first->GetSafeHwnd()), "T shop");
  // Reopening created no second browser.
  EXPECT_EQ(cef_fake::state().browsers.size(), 1u);
}

TEST_F(dialog_pages_test, the_dialog_main_opens_hidden_is_published_and_its_close_quits) {
  const auto main = pop("main");
  EXPECT_FALSE(IsWindowVisible(main->GetSafeHwnd()));
  // The hidden "main" dialog is the handle published in the mapping named app_olvane.
  EXPECT_EQ(window_in_mapping(L"app_olvane"), main->GetSafeHwnd());
  const auto other = pop("other");
  SendMessageW(other->GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  // own_ends counts quits: closing another page leaves it at 0, and only closing main raises it to
  // 1.
  EXPECT_EQ(own_ends, 0);
  SendMessageW(main->GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(own_ends, 1);
}

TEST_F(dialog_pages_test, a_maximise_after_full_screen_reapplies_its_styles_and_never_wipes_others) {
  const auto plain = pop("plain");
  // The style before maximising; WS_MAXIMIZE is masked out below because maximising itself adds
  // it.
  const DWORD style = plain->GetStyle();
  SendMessageW(plain->GetSafeHwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_EQ(plain->GetStyle() & ~WS_MAXIMIZE, style & ~WS_MAXIMIZE) << "no saved styles: nothing stripped";
  EXPECT_NE(plain->GetExStyle(), 0u);

  const auto full = pop("full");
  // Showing full maximised leaves an empty extended style apart from the topmost bit.
  EXPECT_EQ(frame->handler_show_maxsized_single_page(request("full")), okay);
  EXPECT_TRUE(IsZoomed(full->GetSafeHwnd()));
  EXPECT_EQ(full->GetExStyle() & ~WS_EX_TOPMOST, 0u);
  // A tool-window bit added after the full-screen show has to be wiped by the next maximise.
  full->ModifyStyleEx(0, WS_EX_TOOLWINDOW);
  const int reloads = browser_of("full")->reloads;
  SendMessageW(full->GetSafeHwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  // The second maximise put back the saved empty extended style and reloaded the page once.
  EXPECT_EQ(full->GetExStyle() & ~WS_EX_TOPMOST, 0u) << "the saved empty extended style";
  EXPECT_EQ(browser_of("full")->reloads, reloads + 1);
}

// ---- driving ----

TEST_F(dialog_pages_test, the_state_follows_minimise_hide_and_close_for_both_kinds_of_page) {
  const auto dialog = pop("d");
  HWND osr = pop_osr("o");
  ASSERT_NE(osr, nullptr);
  // Both a dialog page and an off-screen page go through the same sequence, and each state reply
  // names the page it was asked about.
  for (const std::string name : {"d", "o"}) {
    EXPECT_EQ(frame->handler_is_single_page_show(request(name)), state_reply(name, false, false, false)) << name;
    EXPECT_EQ(frame->handler_show_minsized_single_page(request(name)), okay);
    EXPECT_EQ(frame->handler_is_single_page_show(request(name)), state_reply(name, true, false, false)) << name;
    // Shows the page again after minimising, so the hide that follows starts from a shown page.
    EXPECT_EQ(frame->handler_show_web_single_page(request(name), true), okay);
    EXPECT_EQ(frame->handler_hide_single_page(request(name)), okay);
    EXPECT_EQ(frame->handler_is_single_page_show(request(name)), state_reply(name, false, true, false)) << name;
    EXPECT_EQ(frame->handler_show_web_single_page(request(name), true), okay);
    EXPECT_EQ(frame->close_pop_wnd(request(name)), okay);
  }
  // Once closed, the dialog is gone from the map, and the state call reports it as closed.
  EXPECT_EQ(frame->handler_is_single_page_show(request("d")), state_reply("d", false, false, true));
  EXPECT_FALSE(frame->m_dlgPages.contains("d"));
  EXPECT_EQ(frame->handler_is_single_page_show(request("o")), state_reply("o", false, true, false))
      << "close_pop_wnd only hides an off-screen page";
  // The first close destroys the page and logs ret = 1; the second finds nothing, logs ret = 0,
  // and still answers okay.
  EXPECT_EQ(frame->handler_close_pop_osr_wnd(request("o")), okay);
  EXPECT_EQ(frame->handler_close_pop_osr_wnd(request("o")), okay);
  EXPECT_TRUE(logged("handler_close_pop_osr_wnd, ret = 1"));
  EXPECT_TRUE(logged("handler_close_pop_osr_wnd, ret = 0"));
  EXPECT_FALSE(IsWindow(osr));
  EXPECT_EQ(frame->handler_is_single_page_show(request("o")), state_reply("o", false, false, true));
}

TEST_F(dialog_pages_test, restore_after_maximise_returns_a_dragged_dialog_to_its_created_rectangle) {
  const auto dialog = pop("shop");
  const RECT created = window_rect(dialog->GetSafeHwnd());
  // The dialog is moved away from where it was created before maximising, so the restore below
  // must return it to the created rectangle rather than the moved one.
  dialog->SetWindowPos(nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  frame->handler_show_maxsized_single_page(request("shop"));
  EXPECT_TRUE(IsZoomed(dialog->GetSafeHwnd()));
  EXPECT_EQ(frame->handler_show_restore_single_page(request("shop")), okay);
  EXPECT_EQ(edges(window_rect(dialog->GetSafeHwnd())), edges(created));
  EXPECT_FALSE(IsZoomed(dialog->GetSafeHwnd())) << "a window manager keeps a maximised window where it is";
}

TEST_F(dialog_pages_test, show_pop_wnd_makes_the_hidden_off_screen_main_page_visible) {
  // An off-screen page named main starts hidden, and show_pop_wnd is what makes it visible.
  HWND main = pop_osr("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_EQ(frame->handler_show_web_single_page(request("main"), true), okay);
  EXPECT_TRUE(IsWindowVisible(main));
}

TEST_F(dialog_pages_test, close_pop_wnd_for_main_takes_the_quit_path) {
  // No page named main was opened, yet closing the name still quits.
  EXPECT_EQ(frame->close_pop_wnd(request("main")), okay);
  EXPECT_EQ(own_ends, 1);
}

TEST_F(dialog_pages_test, drag_wnd_sets_the_strip_edges_of_a_dialog) {
  const auto dialog = pop("shop");
  // Dragging is turned off first, to show that handler_drag_area turns it back on as well as
  // setting the strip.
  dialog->m_bDragEnabled = 0;
  EXPECT_EQ(frame->handler_drag_area(R"({"wnd_id":"shop","x":5,"y":6,"w":300,"h":40})"), okay);
  EXPECT_EQ(edges(dialog->m_rcDrag), edges(RECT{5, 6, 300, 40}));
  EXPECT_EQ(dialog->m_bDragEnabled, 1);
}

// Each handler takes the page name from the same request JSON; they all run against one open
// dialog, which must come through untouched.
TEST_F(dialog_pages_test, unknown_names_change_nothing_and_wrong_kinds_answer_the_handlers_name) {
  using handler_t = std::string (CMainFrame::*)(const std::string&);
  const struct {
    handler_t handler;
    const char* label;
  } handlers[] = {
      {&CMainFrame::handler_hide_single_page, "CMainFrame::handler_hide_single_page"},
      {&CMainFrame::handler_show_minsized_single_page, "CMainFrame::handler_show_minsized_single_page"},
      {&CMainFrame::handler_show_maxsized_single_page, "CMainFrame::handler_show_maxsized_single_page"},
      {&CMainFrame::handler_show_restore_single_page, "CMainFrame::handler_show_restore_single_page"},
      {&CMainFrame::handler_is_single_page_show, "CMainFrame::handler_is_single_page_show"},
      {&CMainFrame::handler_drag_area, "CMainFrame::handler_drag_area"},
      {&CMainFrame::handler_close_pop_osr_wnd, "CMainFrame::handler_close_pop_osr_wnd"},
      {&CMainFrame::lock_screen, "CMainFrame::lock_screen"},
      {&CMainFrame::unlock_screen, "CMainFrame::unlock_screen"},
      {&CMainFrame::to_browser, "CMainFrame::to_browser"},
  };
  const auto dialog = pop("shop");
  for (const auto& h : handlers) {
    // Calls through the member pointer. "nobody" matches no page: most handlers answer okay, but
    // the state handler reports the page as closed.
    const std::string unknown = (frame.get()->*h.handler)(request("nobody"));
    if (h.handler == &CMainFrame::handler_is_single_page_show) {
      EXPECT_EQ(unknown, state_reply("nobody", false, false, true));
    } else {
      EXPECT_EQ(unknown, okay) << h.label;
    }
    // Input that is not JSON gets the same answer as an unknown name, except the state handler,
    // which reports an empty name as closed.
    EXPECT_EQ((frame.get()->*h.handler)("not json"), unknown == okay ? okay : state_reply("", false, false, true));
    // Fields of the wrong type give code -1, with a message that starts with the handler's label;
    // rfind at position 0 tests for that prefix.
    const std::string reply = (frame.get()->*h.handler)(R"({"wnd_id":7,"x":"a"})");
    EXPECT_EQ(reply.rfind(std::string(R"({"code":-1,"data":"","msg":")") + h.label, 0), 0u) << reply;
  }
  // A non-boolean is_top fails the same way for the show handler, which takes a second argument
  // and so is not in the table.
  EXPECT_EQ(frame->handler_show_web_single_page(R"({"wnd_id":"shop","is_top":"x"})", true).rfind(
                R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_web_single_page)", 0),
            0u);
  EXPECT_TRUE(frame->m_dlgPages.contains("shop"));
  EXPECT_TRUE(IsWindowVisible(dialog->GetSafeHwnd()));
}

// ---- the screen lock ----

TEST_F(dialog_pages_test, a_locked_page_takes_the_front_back_ignores_close_requests_and_unlocks_hidden) {
  const auto lock = pop("lock");
  const auto other = pop("other");
  EXPECT_EQ(frame->lock_screen(request("lock")), okay);
  EXPECT_TRUE(lock->m_bLocked);
  EXPECT_EQ(GetForegroundWindow(), lock->GetSafeHwnd());
  // Another window takes the front, and after 100 ms the lock page has taken it back.
  other->SetForegroundWindow();
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(GetForegroundWindow(), lock->GetSafeHwnd());
  // A close request to a locked page leaves it visible.
  SendMessageW(lock->GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindowVisible(lock->GetSafeHwnd()));

  EXPECT_EQ(frame->unlock_screen(request("lock")), okay);
  EXPECT_FALSE(lock->m_bLocked);
  EXPECT_FALSE(IsWindowVisible(lock->GetSafeHwnd()));
  other->SetForegroundWindow();
  // After unlocking, 300 ms go by and the other window keeps the front, which shows the repeating
  // re-raise has stopped.
  advance(std::chrono::milliseconds(300));
  EXPECT_EQ(GetForegroundWindow(), other->GetSafeHwnd()) << "the timer stopped";
  // Locking a page that was hidden by unlock shows it again.
  frame->lock_screen(request("lock"));
  EXPECT_TRUE(lock->m_bLocked) << "locks again";
  EXPECT_TRUE(IsWindowVisible(lock->GetSafeHwnd()));
}

TEST_F(dialog_pages_test, with_the_lock_off_lock_screen_only_brings_the_page_to_the_front) {
  // The config file under a/b/config switches locking off, so lock_screen only shows and raises
  // the page.
  dir.write_file("a/b/config/config.ini", "[config]\r\nlock=off\r\n");
  const auto lock = pop("lock");
  lock->ShowWindow(SW_HIDE);
  EXPECT_EQ(frame->lock_screen(request("lock")), okay);
  EXPECT_FALSE(lock->m_bLocked);
  EXPECT_TRUE(IsWindowVisible(lock->GetSafeHwnd()));
}

// ---- relays ----

TEST_F(dialog_pages_test, to_browser_hands_the_content_over_exactly_and_to_browsers_reaches_every_page_in_order) {
  pop("b");
  pop("a");
  pop_osr("c");
  // The content mixes escapes, quotes, a newline, non-ASCII text and a closing script tag, to
  // check that it reaches the page exactly as js_call_code renders it.
  const std::string content = "it's \\ a\nline 中文 \"q\" </script>";
  Json::Value call;
  call["wnd_id"] = "a";
  call["content"] = content;
  EXPECT_EQ(frame->to_browser(zorvik::write_compact_json(call)), okay);
  EXPECT_EQ(scripts(browser_of("a")), std::vector<std::string>{zorvik::cef::js_call_code("to_browser", content)});
  EXPECT_TRUE(scripts(browser_of("b")).empty());

  // to_browsers forwards this text unparsed to every page, including the off-screen page c; back()
  // checks only the last script each page received.
  const std::string all = "{\"type\":\"x\",\n\"v\":\"'\\\"}";
  EXPECT_EQ(frame->to_browsers(all), okay);
  for (const std::string name : {"a", "b", "c"}) {
    ASSERT_TRUE(browser_of(name)) << name;
    EXPECT_EQ(scripts(browser_of(name)).back(), app_callback(all)) << name;
  }
}

TEST_F(dialog_pages_test, login_codes_reach_only_pages_with_a_trusted_main_frame) {
  // Only a page whose main frame has a listed origin gets the login callback; the other page's
  // origin is not listed.
  web->set_trusted_origins({"http://127.0.0.1:9980"});
  pop("trusted");
  pop("stranger");
  browser_of("trusted")->main_frame->origin = "http://127.0.0.1:9980";
  browser_of("stranger")->main_frame->origin = "http://evil.example";
  frame->notify_auth("auth_qq_login", "AbC1'\"");
  EXPECT_EQ(scripts(browser_of("trusted")),
            std::vector<std::string>{app_callback(R"({"code":"AbC1'\"","type":"auth_qq_login"})")});
  EXPECT_TRUE(scripts(browser_of("stranger")).empty());
}

TEST_F(dialog_pages_test, a_game_link_is_opened_and_its_page_reloaded_and_other_addresses_are_left_alone) {
  zorvik::testing::path_guard_t path_guard;
  // bin is put first on PATH, so the recording xdg-open written there is the opener that runs;
  // path_guard restores PATH when the test ends.
  zorvik::testing::prepend_to_path(dir.file("bin"));
  // Returns the previous wait, which is restored at the end of the test.
  const auto default_look = win::set_opener_look(std::chrono::seconds(30));
  zorvik::testing::write_recording_program(dir.file("bin/xdg-open"));
  pop("shop");
  // The h5game text inside a file URL is not treated as a game link: nothing is opened and the
  // page is not reloaded.
  EXPECT_FALSE(frame->open_game_link("shop", "file:///tmp/x.exe?h5game://gid=1"));
  EXPECT_EQ(browser_of("shop")->reloads, 0);
  EXPECT_TRUE(frame->open_game_link("shop", "h5game://gid=7"));
  // The link is passed to the opener as its only argument, and then the page is reloaded once.
  EXPECT_EQ(zorvik::testing::recorded_arguments(dir.file("bin/xdg-open")), "h5game://gid=7\n");
  EXPECT_EQ(browser_of("shop")->reloads, 1);
  win::set_opener_look(default_look);
}

}  // namespace
}  // namespace olvane_testing

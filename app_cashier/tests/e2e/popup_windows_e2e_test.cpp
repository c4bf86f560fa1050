// The console's pop-up page windows opened with pop_wnd and acted on by the page calls: where they
// show, how they look on the composited screen, their taskbar flag, re-opening, closing, hiding,
// minimising, maximising and restoring, the side message window, and bad descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "app_cashier/tests/e2e/popup_console.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

// The colour string colour_at reports for a white pixel. Every background, corner and transparency
// check below compares the composited screen against it, so a dialog background must come out as
// exactly this value.
const std::string white = "#FFFFFF";

// Adds nothing to popup_console_test. Every helper used below, such as open_popup, call,
// page_state and the desktop and driver members, comes from that fixture.
class popup_windows_e2e_test : public popup_console_test {};

// Each row opens one dialog and checks the same things on it: rectangle, title, taskbar flag,
// background and shape. mainIndex asks for a taskbar icon and is square and centred. notice gives
// no taskbar field and is rounded at the bottom right.
TEST_F(popup_windows_e2e_test, dialogs_show_at_their_placement_with_title_taskbar_flag_white_background_and_shape) {
  start_probe_console();
  const struct {
    std::string name, title, fields, location;
    int width, height;
    bool taskbar_button, rounded;
  } rows[] = {
      {"mainIndex", "收银台 main index", R"("location":"center","width":1280,"height":800,"is_resizing":true,"is_taskbar_ico":true)",
       "center", 1280, 800, true, false},
      {"notice", "通知 notice", R"("location":"right_bottom","width":300,"height":200)", "right_bottom", 300, 200, false, true},
  };
  for (const auto& row : rows) {
    // The same expectations run for each row, so the trace names the row a failure belongs to.
    SCOPED_TRACE(row.name);
    const std::string window = open_popup(row.name, row.title, row.fields);
    ASSERT_FALSE(window.empty());
    // placed_rect turns a location name and a size into the screen rectangle the dialog should
    // take. For example, "center" with 1280 by 800 gives the rectangle that mainIndex must reach.
    const screen_rect expected = placed_rect(row.location, row.width, row.height);
    // The window manager places the window after pop_wnd replies, so wait_for_rect polls. If
    // window_rect has nothing, the message prints a default rectangle.
    EXPECT_TRUE(wait_for_rect(window, expected)) << "at " << window_rect(window).value_or(screen_rect{})
                                                 << " instead of " << expected;
    // The title comes from the description given to pop_wnd, even after the page has loaded with a
    // title of its own.
    EXPECT_EQ(window_title(window), row.title) << "the page's own title replaced the dialog's";
    // SKIP_TASKBAR is expected exactly when the row wants no button. mainIndex, with
    // is_taskbar_ico true, must lack it. notice, which gives no such field, must have it.
    EXPECT_EQ(has_state(window, "SKIP_TASKBAR"), !row.taskbar_button);
    // The page paints some time after the window maps, so the centre pixel is polled until it
    // turns white.
    EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(expected.centre_x(), expected.centre_y()) == white; }))
        << "the page shows " << desktop->colour_at(expected.centre_x(), expected.centre_y());
    // Four pixels in from the top-left corner lies inside any rounding, so this pixel is white for
    // both rows.
    EXPECT_EQ(desktop->colour_at(expected.x + 4, expected.y + 4), white);
    EXPECT_EQ(window_shaped(window), row.rounded);
    // A rounded dialog leaves its very corner to what lies behind it.
    EXPECT_EQ(desktop->colour_at(expected.x, expected.y) != white, row.rounded)
        << "corner " << desktop->colour_at(expected.x, expected.y);
  }

  // A page that draws nothing: the dialog is white, not black.
  ASSERT_EQ(call("pop_wnd", R"({"wnd_id":"blank","title":"blank","location":"left_top","width":200,"height":150})"), empty_ok);
  // This description has no url, so the dialog is found by its title among the console's windows
  // rather than through open_popup.
  const auto blank = wait_for_titled_window(console->pid(), "blank");
  ASSERT_TRUE(blank);
  // left_top with 200 by 150 is where the blank dialog should land, and its centre is then checked
  // for white.
  const screen_rect blank_rect = placed_rect("left_top", 200, 150);
  EXPECT_TRUE(wait_for_rect(*blank, blank_rect));
  EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(blank_rect.centre_x(), blank_rect.centre_y()) == white; }))
      << desktop->colour_at(blank_rect.centre_x(), blank_rect.centre_y());
}

// A pop_wnd for a wnd_id that is already open must only raise that dialog. The new title, URL and
// location given the second time are all ignored.
TEST_F(popup_windows_e2e_test, a_second_pop_wnd_brings_the_dialog_to_the_front_and_changes_neither_title_nor_url) {
  start_probe_console();
  const std::string centred = R"("location":"center","width":600,"height":400)";
  const std::string notice = open_popup("notice", "notice", centred);
  const std::string other = open_popup("other", "other", centred);
  ASSERT_FALSE(notice.empty());
  ASSERT_FALSE(other.empty());
  // other was opened after notice, so it must hold the focus before notice is asked for again.
  // Otherwise raising notice would prove nothing.
  ASSERT_TRUE(wait_for_active(other)) << "the newest dialog did not come to the front";

  // Every field but wnd_id and the size differs from the first opening: the title, a second probe
  // page URL, and left_top instead of center.
  const std::string again = R"({"wnd_id":"notice","title":"changed","url":")" + probe_page_url("notice2") +
                            R"(","location":"left_top","width":600,"height":400})";
  EXPECT_EQ(call("pop_wnd", again), empty_ok);
  EXPECT_TRUE(wait_for_active(notice)) << "the dialog did not come to the front";
  EXPECT_EQ(window_title(notice), "notice");
  // wait_for_page with a 3 s limit must come back false, meaning notice2 never loaded in that
  // time.
  EXPECT_FALSE(driver.wait_for_page("notice2", 3s)) << "the dialog loaded the second URL";
  // loads counts how many times the named page has loaded. It stays at 1 because the second
  // pop_wnd did not reload the page.
  EXPECT_EQ(driver.loads("notice"), 1) << "the page loaded again";
  // The rectangle is still the center placement from the first opening, not left_top.
  EXPECT_EQ(window_rect(notice), placed_rect("center", 600, 400)) << "the dialog moved";
}

// The user clicks in the console page, whose button asks for a dialog: it opens on top with the
// keyboard, and so it does when asked for again.
TEST_F(popup_windows_e2e_test, a_dialog_the_console_page_asks_for_opens_on_top_of_it_with_the_keyboard) {
  // Both passes must give the dialog the keyboard and stack it above the page. The second pass
  // hits a notice that already exists.
  start_probe_console();
  const std::string console_page = open_main_index();
  ASSERT_FALSE(console_page.empty());
  const screen_rect placed = main_index_rect();
  const std::string notice = R"({"wnd_id":"notice","title":"notice","url":")" + probe_page_url("notice") +
                             R"(","location":"center","width":600,"height":400})";
  for (const char* time : {"first", "again"}) {
    // The click lands at the horizontal middle of main index, 20 pixels above its bottom edge.
    // This makes the console page the window the user last clicked, so the dialog must take the
    // focus away from it.
    click_at({placed.x + placed.width / 2, placed.y + placed.height - 20});
    // pop_wnd is sent from inside the mainIndex page through the driver, not by the test's own
    // call.
    EXPECT_EQ(driver.call("mainIndex", "pop_wnd", notice), empty_ok) << time;
    // A 20 s limit allows for the page loading notice on the first pass.
    const auto dialog = wait_for_titled_window(console->pid(), "notice", 20s);
    ASSERT_TRUE(dialog) << time;
    EXPECT_TRUE(wait_for_active(*dialog)) << time << ": the dialog has no keyboard";
    EXPECT_TRUE(test_support::wait_until([&] { return stacked_above(*dialog, console_page); }))
        << time << ": the dialog is below the console page";
  }
}

// state_reply builds the expected is_pop_wnd_show reply. As this file uses it, its three flags
// read closed, hidden and minimised.
TEST_F(popup_windows_e2e_test, close_removes_the_dialog_and_the_system_close_only_hides_it) {
  start_probe_console();
  const std::string fields = R"("location":"center","width":600,"height":400)";
  const std::string first = open_popup("notice", "notice", fields);
  ASSERT_FALSE(first.empty());
  // A freshly opened dialog reports all three flags false.
  EXPECT_EQ(page_state("notice"), state_reply("notice", false, false, false));

  // call_on sends the named page call with just this wnd_id.
  EXPECT_EQ(call_on("close_pop_wnd", "notice"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(first); })) << "the closed dialog still shows";
  // After close_pop_wnd the closed flag is set and the other two are clear.
  EXPECT_EQ(page_state("notice"), state_reply("notice", true, false, false));

  // Opened again: a fresh dialog with a freshly loaded page.
  const std::string second = open_popup("notice", "notice", fields);
  ASSERT_FALSE(second.empty());
  // A different window id shows that the closed dialog was dropped and a new one made, not an old
  // window shown again.
  EXPECT_NE(second, first);
  // A load count of 2 shows that the page was loaded anew in the new dialog.
  EXPECT_TRUE(test_support::wait_until([&] { return driver.loads("notice") == 2; }));
  EXPECT_EQ(page_state("notice"), state_reply("notice", false, false, false));

  // Alt+F4 is the window manager's: its close request hides the dialog, which stays filed.
  activate_window(second);
  ASSERT_TRUE(wait_for_active(second));
  press_keys("alt+F4");
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(second); })) << "Alt+F4 left the dialog open";
  // Hidden but not closed: the dialog's entry is kept.
  EXPECT_EQ(page_state("notice"), state_reply("notice", false, true, false));
  // wait_exit with no wait returns nullopt while the console still runs. Closing a dialog this way
  // must not quit the application.
  EXPECT_EQ(console->wait_exit(0ms), std::nullopt);
}

TEST_F(popup_windows_e2e_test, alt_f4_on_the_console_page_leaves_no_window_of_the_console_on_the_screen) {
  start_probe_console();
  const std::string window = open_main_index();
  ASSERT_FALSE(window.empty());
  // The size grip is a separate window of the console. It must exist so that the check below
  // covers it too.
  ASSERT_TRUE(grip_window()) << "no size grip";
  activate_window(window);
  ASSERT_TRUE(wait_for_active(window));
  press_keys("alt+F4");
  // The tray icon is left out as the tray lists it at each look: a look at the tray that fails
  // on a busy machine lists none.
  const auto shown = [&] {
    // The tray is read again on each poll. The icon ids it lists are left out of the windows that
    // must disappear.
    const auto in_tray = desktop->tray_icons();
    std::vector<std::string> windows;
    for (const auto& window : visible_windows(console->pid()))
      if (std::find(in_tray.begin(), in_tray.end(), std::stoul(window)) == in_tray.end()) windows.push_back(window);
    return windows;
  };
  // The message calls shown again, so it reports the count at the time of failure.
  EXPECT_TRUE(test_support::wait_until([&] { return shown().empty(); })) << shown().size() << " windows still show";
}

TEST_F(popup_windows_e2e_test, hide_minimise_maximise_and_restore_act_on_the_dialog) {
  start_probe_console();
  const std::string window = open_main_index();
  ASSERT_FALSE(window.empty());
  const screen_rect placed = main_index_rect();
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";

  // Hiding must take the grip window along with the dialog. page_state then reports the dialog
  // hidden, not closed.
  EXPECT_EQ(call_on("hide_pop_wnd", "mainIndex"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(window); })) << "hide_pop_wnd left it shown";
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*grip); })) << "the grip stayed behind";
  EXPECT_EQ(page_state("mainIndex"), state_reply("mainIndex", false, true, false));
  // show_pop_wnd on a hidden dialog brings back both the dialog and the grip.
  EXPECT_EQ(call_on("show_pop_wnd", "mainIndex"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return window_visible(window); })) << "show_pop_wnd left it hidden";
  EXPECT_TRUE(test_support::wait_until([&] { return window_visible(*grip); })) << "the grip did not come back";

  // The window manager marks a minimised window HIDDEN. page_state still reports only the
  // minimised flag, not the hidden one.
  EXPECT_EQ(call_on("show_minsized", "mainIndex"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return has_state(window, "HIDDEN"); })) << "show_minsized did not minimise";
  EXPECT_EQ(page_state("mainIndex"), state_reply("mainIndex", false, false, true)) << "a minimised window is not hidden";
  // show_pop_wnd also restores a minimised dialog, after which all three flags are clear.
  EXPECT_EQ(call_on("show_pop_wnd", "mainIndex"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return !has_state(window, "HIDDEN") && window_visible(window); }))
      << "show_pop_wnd did not restore the minimised dialog";
  EXPECT_EQ(page_state("mainIndex"), state_reply("mainIndex", false, false, false));

  // A maximised dialog must fill the window manager's work area. If none is reported, the default
  // rectangle makes the wait fail.
  const screen_rect area = work_area().value_or(screen_rect{});
  EXPECT_EQ(call_on("show_maxsized", "mainIndex"), empty_ok);
  EXPECT_TRUE(wait_for_rect(window, area)) << "maximised at " << window_rect(window).value_or(screen_rect{});
  // The grip is hidden while the dialog is maximised.
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*grip); })) << "the grip shows on a maximised dialog";
  // The page's own view must match the work area. For example, a 1920 by 1040 work area gives
  // "1920x1040".
  const std::string full_size = std::to_string(area.width) + "x" + std::to_string(area.height);
  EXPECT_TRUE(driver.wait_for_view_size("mainIndex", full_size))
      << "the page sees " << driver.view_size("mainIndex", 5s).value_or("nothing");

  // show_restore returns the dialog to its placed rectangle, brings the grip back, and gives the
  // page its described size of 1280 by 800 again.
  EXPECT_EQ(call_on("show_restore", "mainIndex"), empty_ok);
  EXPECT_TRUE(wait_for_rect(window, placed)) << "restored at " << window_rect(window).value_or(screen_rect{});
  EXPECT_TRUE(test_support::wait_until([&] { return window_visible(*grip); })) << "the grip did not come back";
  EXPECT_TRUE(driver.wait_for_view_size("mainIndex", "1280x800"))
      << "the page sees " << driver.view_size("mainIndex", 5s).value_or("nothing");
  // The strip is back: a drag by the top moves the dialog.
  drag_pointer({placed.x + 100, placed.y + 20}, {placed.x + 160, placed.y + 60});
  EXPECT_TRUE(wait_for_rect(window, {placed.x + 60, placed.y + 40, placed.width, placed.height}))
      << "after restore the strip does not drag: " << window_rect(window).value_or(screen_rect{});
}

// The window manager brings a restored window back where it was dragged to; the restore then
// moves it to its placed rectangle, and the grip follows it there.
TEST_F(popup_windows_e2e_test, a_dialog_dragged_maximised_and_restored_has_its_grip_at_its_corner) {
  start_probe_console();
  const std::string window = open_main_index();
  ASSERT_FALSE(window.empty());
  const screen_rect placed = main_index_rect();
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  // The grip counts as at the corner when it is visible and its right and bottom edges meet the
  // owner's.
  const auto grip_at_corner_of = [&](const screen_rect& owner) {
    const auto at = window_rect(*grip);
    return at && window_visible(*grip) && at->x + at->width == owner.x + owner.width &&
           at->y + at->height == owner.y + owner.height;
  };
  // A move of 100 by 75 from a point on the top strip gives the dragged rectangle below.
  drag_pointer({placed.x + 100, placed.y + 20}, {placed.x + 200, placed.y + 95});
  const screen_rect dragged{placed.x + 100, placed.y + 75, placed.width, placed.height};
  ASSERT_TRUE(wait_for_rect(window, dragged)) << "dragged to " << window_rect(window).value_or(screen_rect{});
  ASSERT_TRUE(test_support::wait_until([&] { return grip_at_corner_of(dragged); }));

  // The dialog is maximised from its dragged position. The restore must then go to placed, not to
  // dragged.
  EXPECT_EQ(call_on("show_maxsized", "mainIndex"), empty_ok);
  EXPECT_TRUE(wait_for_rect(window, work_area().value_or(screen_rect{})));
  EXPECT_EQ(call_on("show_restore", "mainIndex"), empty_ok);
  EXPECT_TRUE(wait_for_rect(window, placed)) << "restored at " << window_rect(window).value_or(screen_rect{});
  // The grip must follow the dialog back to the placed rectangle's corner, not stay at the dragged
  // one.
  EXPECT_TRUE(test_support::wait_until([&] { return grip_at_corner_of(placed); }))
      << "the grip is at " << window_rect(*grip).value_or(screen_rect{});
}

TEST_F(popup_windows_e2e_test, an_off_screen_pop_up_opens_at_its_placement_without_a_taskbar_button) {
  start_probe_console();
  // The off-screen window has no title to look for, so it is found as the one absent from this
  // snapshot.
  const auto before = visible_windows(console->pid());
  // is_taskbar_ico is true, yet the checks below expect SKIP_TASKBAR, so an off-screen page never
  // gets a taskbar button.
  const std::string description = R"({"wnd_id":"osrpage","osr":true,"is_taskbar_ico":true,"location":"left_top",)"
                                  R"("width":400,"height":300,"url":")" + probe_page_url("osrpage") + "\"}";
  ASSERT_EQ(call("pop_wnd", description), empty_ok);
  // The page is awaited first so that its window is already mapped when the snapshot is compared.
  ASSERT_TRUE(driver.wait_for_page("osrpage"));
  const auto window = wait_for_new_window(console->pid(), before);
  ASSERT_TRUE(window) << "no off-screen page window";
  EXPECT_TRUE(wait_for_rect(*window, placed_rect("left_top", 400, 300)));
  EXPECT_TRUE(test_support::wait_until([&] { return has_state(*window, "SKIP_TASKBAR"); }))
      << "the off-screen page keeps a taskbar button";
  // The off-screen page is filed like any pop-up and reports open, shown and not minimised.
  EXPECT_EQ(page_state("osrpage"), state_reply("osrpage", false, false, false));
}

TEST_F(popup_windows_e2e_test, side_message_shows_white_as_transparent_and_moves_when_asked_again) {
  // White everywhere but a block of blue.
  folder->write_app_file("html/side.html",
                         "<!doctype html><html><body style=\"margin:0;background:#fff\">"
                         "<div style=\"position:absolute;left:50px;top:50px;width:100px;height:100px;background:#2266AA\">"
                         "</div></body></html>");
  // The page file is written before the console starts.
  start_probe_console();
  const std::string description = R"({"wnd_id":"side_message","title":"side","url":")" + html_page_url("side.html") +
                                  R"(","location":"right_bottom","width":400,"height":300})";
  ASSERT_EQ(call("pop_wnd", description), empty_ok);
  const auto window = wait_for_titled_window(console->pid(), "side");
  ASSERT_TRUE(window);
  const screen_rect placed = placed_rect("right_bottom", 400, 300);
  ASSERT_TRUE(wait_for_rect(*window, placed));
  // The point 100 pixels in from the placed corner lies within the block that spans 50 to 150, so
  // it must show the block's blue.
  EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(placed.x + 100, placed.y + 100) == "#2266AA"; }))
      << "the block shows " << desktop->colour_at(placed.x + 100, placed.y + 100);
  // The point at 300 and 200 is white on the page. It must not come out white on screen, because
  // there white shows what lies behind the window.
  EXPECT_NE(desktop->colour_at(placed.x + 300, placed.y + 200), white) << "white is not transparent";

  std::string moved = description;
  // Only the location changes, keeping the same wnd_id. Unlike notice earlier, side_message is
  // moved by a second pop_wnd.
  moved.replace(moved.find("right_bottom"), std::string("right_bottom").size(), "left_top");
  EXPECT_EQ(call("pop_wnd", moved), empty_ok);
  // The same window, not a new one, must reach the left_top rectangle.
  EXPECT_TRUE(wait_for_rect(*window, placed_rect("left_top", 400, 300)))
      << "at " << window_rect(*window).value_or(screen_rect{});
}

TEST_F(popup_windows_e2e_test, a_window_a_reply_callback_opens_follows_the_wnd_pop_setting) {
  start_probe_console();
  const std::string notice = open_popup("notice", "notice", R"("location":"center","width":600,"height":400)");
  ASSERT_FALSE(notice.empty());
  // The snapshot detects whether either window.open below made a window.
  const auto before = visible_windows(console->pid());

  // Without wnd_pop the asking page loads the target itself.
  ASSERT_TRUE(driver.call_then_open("notice", "is_pop_wnd_show", R"({"wnd_id":"notice"})", probe_page_url("in_place")));
  EXPECT_TRUE(driver.wait_for_page("in_place")) << "window.open in a reply callback did nothing";
  EXPECT_EQ(visible_windows(console->pid()), before) << "a window opened";

  // With it the target gets a window of its own.
  folder->write_config_ini("[config]\n[log]\nlevel=1\n[web]\nwnd_pop=on\n");
  // The asking page is now named in_place, because notice's page navigated there above.
  ASSERT_TRUE(driver.call_then_open("in_place", "is_pop_wnd_show", R"({"wnd_id":"notice"})", probe_page_url("popped")));
  EXPECT_TRUE(driver.wait_for_page("popped")) << "window.open in a reply callback did nothing";
  EXPECT_TRUE(wait_for_new_window(console->pid(), before)) << "no window of its own";
  // in_place still answers a page call, so the popped target did not replace its opener.
  EXPECT_TRUE(driver.call("in_place", "is_pop_wnd_show", R"({"wnd_id":"notice"})")) << "the opener was replaced";
}

TEST_F(popup_windows_e2e_test, bad_input_gets_its_failure_reply_and_opens_nothing) {
  start_probe_console();
  const std::string notice = open_popup("notice", "notice", R"("location":"center","width":600,"height":400)");
  ASSERT_FALSE(notice.empty());
  const auto before = visible_windows(console->pid());
  // The active window is recorded so that failed calls can be shown not to steal the focus.
  const std::string active_before = active_window();

  const struct {
    const char* name;
    const char* params;
    std::string reply;  // how the reply starts
  } rows[] = {
      {"pop_wnd", R"({"wnd_id":"wrong","width":"wide"})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page)"},
      {"pop_wnd", R"({"wnd_id":"wrong","osr":"yes"})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page)"},
      {"pop_wnd", R"({"wnd_id":"float","location":"right_float_window","width":48})",
       R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page"})"},
      {"show_pop_wnd", R"({"wnd_id":"notice","is_top":"yes"})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_web_single_page)"},
      {"close_pop_wnd", R"({"wnd_id":["notice"]})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_web_single_page)"},
      {"hide_pop_wnd", R"({"wnd_id":{}})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_hide_single_page)"},
      {"show_minsized", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_minsized_single_page)"},
      {"show_maxsized", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_maxsized_single_page)"},
      {"show_restore", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_show_restore_single_page)"},
      {"is_pop_wnd_show", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_is_single_page_show)"},
      {"drag_wnd", R"({"wnd_id":"notice","x":"left"})", R"({"code":-1,"data":"","msg":"CMainFrame::handler_drag_area)"},
      {"lock_screen", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::lock_screen)"},
      {"unlock_screen", R"({"wnd_id":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::unlock_screen)"},
      {"to_browser", R"({"wnd_id":"notice","content":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::to_browser)"},
      // No area: it would be an invisible window on top that takes the keyboard.
      {"pop_wnd", R"({"wnd_id":"empty","title":"empty","width":-50,"height":0})",
       R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page"})"},
      {"pop_wnd", R"({"wnd_id":"empty","osr":true,"location":"right_bottom","width":300,"height":-1})",
       R"({"code":-1,"data":"","msg":"CMainFrame::handler_web_single_page"})"},
  };
  for (const auto& row : rows) {
    // call returns the raw reply text, which must start with the row's prefix.
    const std::string reply = call(row.name, row.params);
    EXPECT_TRUE(reply.starts_with(row.reply)) << row.name << "(" << row.params << "): " << reply;
  }
  // Names whose pop_wnd failed are reported closed, just as names never opened are.
  EXPECT_EQ(page_state("wrong"), state_reply("wrong", true, false, false));
  EXPECT_EQ(page_state("float"), state_reply("float", true, false, false));
  EXPECT_EQ(page_state("empty"), state_reply("empty", true, false, false));
  EXPECT_TRUE(window_visible(notice)) << "a failed call hid the dialog";
  // The set of visible console windows is unchanged, so no failed call opened or closed one.
  EXPECT_EQ(visible_windows(console->pid()), before) << "a failed call opened or closed a window";
  EXPECT_EQ(active_window(), active_before) << "a failed call took the focus";

  // Absurd sizes are cut to the screen.
  ASSERT_EQ(call("pop_wnd", R"({"wnd_id":"huge","title":"huge","location":"left_top","width":2147483647,"height":100000})"),
            empty_ok);
  const auto huge = wait_for_titled_window(console->pid(), "huge");
  ASSERT_TRUE(huge);
  const auto huge_rect = window_rect(*huge);
  ASSERT_TRUE(huge_rect);
  EXPECT_LE(huge_rect->width, 1920);
  EXPECT_LE(huge_rect->height, 1080);
  EXPECT_GT(huge_rect->width, 0);

  // Quotes and backslashes reach the page unchanged; a push drops line feeds, so the call stays
  // one line.
  const std::string content = "it's \\\\ a \\\"quote\\\"\\nnext line";
  const std::string received = "it's \\ a \"quote\"next line";
  EXPECT_EQ(call("to_browser", R"({"wnd_id":"notice","content":")" + content + "\"}"), empty_ok);
  EXPECT_TRUE(driver.wait_for_received("notice", "to_browser", received))
      << "the page received: " << ::testing::PrintToString(driver.received("notice", "to_browser"));
  // Bad input must not end the console.
  EXPECT_EQ(console->wait_exit(0ms), std::nullopt) << "the console ended";
}

// The primary monitor right of where a second monitor would be: the display lists one monitor of
// 1920 x 1080 at x = 1280 of a 3200 x 1080 screen. Pages land on the primary as on a desktop that
// starts with it.
class shifted_primary_e2e_test : public popup_console_test {
 protected:
  // The primary monitor starts at x = 1280 and is 1920 by 1080. It is used both for the display
  // layout and for the expected rectangles.
  static constexpr private_desktop::monitor primary{1280, 0, 1920, 1080};
  private_desktop::options desktop_options() const override {
    // The private desktop has a tray and a compositor, a 3200 by 1080 screen, and the shifted
    // primary monitor.
    return {.tray = true, .compositor = true, .screen = "3200x1080", .primary_monitor = primary};
  }
  // Where pop_wnd puts a page on the primary, on the screen: its work area is the window manager's
  // within the monitor, measured from the monitor's top-left corner.
  static screen_rect placed_on_primary(const std::string& location, int width, int height) {
    // The work area is cut to the monitor and made relative to its corner. For a work area of 0,
    // 0, 3200, 1050, left is 1280, top is 0, and primary_work is 0, 0, 1920, 1050.
    const screen_rect area = work_area().value_or(screen_rect{});
    const int left = std::max(area.x, primary.x);
    const int top = std::max(area.y, primary.y);
    const screen_rect primary_work{left - primary.x, top - primary.y,
                                   std::min(area.right(), primary.x + primary.width) - left,
                                   std::min(area.bottom(), primary.y + primary.height) - top};
    // placed_rect places within primary_work, and the monitor's offset is then added back to give
    // screen coordinates.
    screen_rect placed = placed_rect(location, width, height, primary_work);
    placed.x += primary.x;
    placed.y += primary.y;
    return placed;
  }
};

TEST_F(shifted_primary_e2e_test, pages_show_on_the_primary_monitor_where_they_would_on_a_desktop_starting_with_it) {
  start_probe_console();
  const struct {
    std::string name, fields;
    screen_rect expected;
  } rows[] = {
      {"mainIndex", R"("location":"center","width":1280,"height":800,"is_resizing":true,"is_taskbar_ico":true)",
       placed_on_primary("center", 1280, 800)},
      {"notice", R"("location":"right_bottom","width":300,"height":200)", placed_on_primary("right_bottom", 300, 200)},
      {"lock", R"("location":"left_top","width":300,"height":200,"is_fullscreen":true)",
       {primary.x, primary.y, primary.width, primary.height}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each title is the page name plus " page", so the windows can be told apart.
    const std::string window = open_popup(row.name, row.name + " page", row.fields);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(wait_for_rect(window, row.expected)) << "at " << window_rect(window).value_or(screen_rect{})
                                                     << " instead of " << row.expected;
  }
}

// The primary (the same output) is laid out anew as the whole screen while the console page is up:
// the page and its grip go along with it, and the grip, pressed once they have (the change would
// end a drag begun before), resizes the page there.
TEST_F(shifted_primary_e2e_test, the_console_page_follows_the_primary_when_it_moves_and_its_grip_resizes_it_there) {
  start_probe_console();
  const std::string window = open_popup(
      "mainIndex", "main index", R"("location":"center","width":1280,"height":800,"is_resizing":true,"is_taskbar_ico":true)");
  ASSERT_FALSE(window.empty());
  const screen_rect placed = placed_on_primary("center", 1280, 800);
  ASSERT_TRUE(wait_for_rect(window, placed)) << "at " << window_rect(window).value_or(screen_rect{});
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";

  // The same output now spans the whole screen from x = 0, so the primary's left edge moves by
  // -1280.
  static constexpr private_desktop::monitor moved_primary{0, 0, 3200, 1080};
  ASSERT_TRUE(desktop->lay_out_monitor(moved_primary));
  // The page must move by the primary's shift and keep its size. A page at x = 1600 would go to x
  // = 320.
  const screen_rect followed{placed.x + moved_primary.x - primary.x, placed.y + moved_primary.y - primary.y,
                             placed.width, placed.height};
  ASSERT_TRUE(wait_for_rect(window, followed)) << "the page went from " << placed << " to "
                                               << window_rect(window).value_or(screen_rect{}) << " instead of " << followed;
  // The grip is a 32 by 32 window whose bottom-right corner meets the page's.
  const screen_rect grip_at{followed.right() - 32, followed.bottom() - 32, 32, 32};
  ASSERT_TRUE(wait_for_rect(*grip, grip_at)) << "the grip at " << window_rect(*grip).value_or(screen_rect{});

  // Pressing 24 pixels into the grip and moving 40 to the right must widen the page while its
  // top-left corner stays fixed.
  drag_pointer({grip_at.x + 24, grip_at.y + 24}, {grip_at.x + 64, grip_at.y + 24});
  EXPECT_TRUE(test_support::wait_until([&] {
    const auto now = window_rect(window);
    return now && now->x == followed.x && now->y == followed.y && now->width > followed.width;
  })) << "the page went from " << followed << " to " << window_rect(window).value_or(screen_rect{});
}

}  // namespace
// A dialog closed by its page, a pop-up closed by the window manager and an off-screen page
// closed by UIInt: the quit that follows ends cleanly, with nothing said about their views.
TEST_F(popup_windows_e2e_test, pages_closed_every_way_leave_a_quit_that_ends_with_status_0) {
  start_probe_console();
  const std::string dialog = open_popup("notice", "notice", R"("location":"center","width":600,"height":400)");
  ASSERT_FALSE(dialog.empty());
  // The first way: the dialog is closed by a page call.
  ASSERT_EQ(call_on("close_pop_wnd", "notice"), empty_ok);
  ASSERT_TRUE(test_support::wait_until([&] { return !window_visible(dialog); }));

  // wnd_pop is turned on so that the window.open below gets a window of its own.
  folder->write_config_ini("[config]\n[log]\nlevel=1\n[web]\nwnd_pop=on\n");
  ASSERT_TRUE(driver.call_then_open("main", "is_pop_wnd_show", R"({"wnd_id":"notice"})", probe_page_url("popped")));
  ASSERT_TRUE(driver.wait_for_page("popped"));
  // The pop-up by its page's title: another window of the console may be mapped meanwhile.
  const auto popped = wait_for_titled_window(console->pid(), "probe popped");
  ASSERT_TRUE(popped);
  // The second way: the window manager's close request.
  request_close(*popped);
  ASSERT_TRUE(test_support::wait_until([&] { return !window_visible(*popped); }));

  // The third way: an off-screen probe page closed by the browser_close op through UIInt.
  ASSERT_TRUE(open_probe_page("offscreen"));
  ASSERT_TRUE(driver.ui_int("offscreen", R"({"op":"browser_close","param":{}})"));
  // A page call answered after it: the close, queued on the GUI thread before it, has run.
  EXPECT_EQ(page_state("notice"), state_reply("notice", true, false, false));

  // SIGTERM asks the console to quit, and it must end with status 0.
  console->signal(SIGTERM);
  EXPECT_EQ(console->wait_exit(), 0);
  const std::string output = read_text(folder->console_output());
  // The console's output must contain neither CRITICAL nor "invalid".
  EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
  EXPECT_EQ(output.find("invalid"), std::string::npos) << output;
}

}  // namespace cashier_e2e

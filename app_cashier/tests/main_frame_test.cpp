// The main window's messages, tray icon, hotkeys, screen-size switches and quit path.
#include <sys/wait.h>

#include <csignal>
#include <future>

#include "app_cashier/tests/main_frame_fixture.h"
#include "cpp_lib/page_api/cashier/hotkeys.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/menu.h"
#include "platform/win/message_box.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/resources.h"
#include "platform/win/tray.h"
#include "tests/support/child_process.h"

namespace cashier_testing {
namespace {

using namespace std::chrono_literals;

// Two pushes reach the page filed as mainIndex. Charge linkage carries its value in wParam alone.
// The printer failure passes the printer name and a failure record by address, so it works only
// from inside this process. The expected JSON has its keys sorted, the record's real newline
// written as an escape, and the quote and non-ASCII name kept as plain text.
TEST_F(main_frame_test, charge_linkage_and_printer_failures_reach_main_index) {
  auto main_index = open_browser("mainIndex");
  // Each handled message answers 0, the same answer the refused cross-process sends get below.
  EXPECT_EQ(send(zorvik::WM_CHARGE_LINKAGE, 3), 0);
  const std::string printer = "前台'打印机";
  const printer_failure_t failure{7, "paper\nout"};
  EXPECT_EQ(send(WM_PRINTER_FAILURE, reinterpret_cast<WPARAM>(printer.c_str()), reinterpret_cast<LPARAM>(&failure)), 0);
  EXPECT_EQ(scripts(main_index),
            (std::vector<std::string>{
                app_callback(R"({"type":"charge_linkage","value":3})"),
                app_callback(R"({"addon":"paper\nout","name":"前台'打印机","type":"printer_failure","value":7})")}));
}

// Each case sends one body and checks both the answer and what mainIndex received. A body that is
// neither an object nor null is refused with -1 and pushes nothing. Null becomes an object holding
// only the type. An object keeps its members, but its own "type" is overwritten with
// cashier_upgrade, as the {"type":"old"} case shows.
TEST_F(main_frame_test, upgrade_bodies_become_typed_objects_or_are_refused) {
  struct body_case {
    const char* body;
    LRESULT result;
    const char* pushed;  // null: nothing
  };
  const body_case cases[] = {
      {"[1,2]", -1, nullptr},
      {"\"text\"", -1, nullptr},
      {"not json", -1, nullptr},
      {"null", 0, R"({"type":"cashier_upgrade"})"},
      {R"({"ver":"2.1"})", 0, R"({"type":"cashier_upgrade","ver":"2.1"})"},
      {R"({"type":"old","a":[1]})", 0, R"({"a":[1],"type":"cashier_upgrade"})"},
  };
  auto main_index = open_browser("mainIndex");
  for (const auto& c : cases) {
    // Clearing first limits each case's check to the scripts its own body produced.
    main_index->main_frame->executed.clear();
    EXPECT_EQ(send(zorvik::WM_CASHIER_UPGRADE, reinterpret_cast<WPARAM>(c.body)), c.result) << c.body;
    EXPECT_EQ(scripts(main_index), c.pushed ? std::vector<std::string>{app_callback(c.pushed)} : std::vector<std::string>{})
        << c.body;
  }
}

// Each of the four address-carrying messages is sent by a real child process. For each, the test
// expects the answer 0 and a warning naming the message number. At the end no page script has run
// and no hotkey has been filed.
TEST_F(main_frame_test, messages_with_addresses_from_another_process_are_ignored_with_a_warning) {
  auto main_index = open_browser("mainIndex");
  // The sender passes addresses that mean nothing here; acting on them would crash.
  for (UINT message : {WM_PRINTER_FAILURE, zorvik::WM_CASHIER_UPGRADE, zorvik::WM_REGISTER_HOTKEY,
                       zorvik::WM_UNREGISTER_HOTKEY}) {
    // The child gets the same session directory and the window handle as a number, so it can reach
    // this window.
    test_support::child_process sender({MAIN_FRAME_SENDER, dir.file("session").string(),
                                        std::to_string(reinterpret_cast<std::uintptr_t>(window)),
                                        std::to_string(message)});
    // SendMessageW in the child blocks until this window handles the message, and that happens
    // only while the test thread pumps. So the line is read on another thread while this one pumps
    // every 5 ms; reading it here directly would never return.
    auto answer = std::async(std::launch::async, [&sender] { return sender.read_line(); });
    while (answer.wait_for(5ms) != std::future_status::ready) pump();
    EXPECT_EQ(answer.get(), "result 0") << message;
    EXPECT_TRUE(logged("message " + std::to_string(message) + " from another process ignored.")) << message;
  }
  EXPECT_TRUE(scripts(main_index).empty());
  EXPECT_TRUE(frame->m_hotkeys.data.empty());
}

// Any process of the user can send at will: a flood writes the first lines of the interval only.
TEST_F(main_frame_test, a_flood_of_messages_from_another_process_writes_few_lines) {
  // One child sends WM_PRINTER_FAILURE 100 times in a row, but only 20 warning lines are expected,
  // so the warning is capped per interval rather than written for each message.
  test_support::child_process sender({MAIN_FRAME_SENDER, dir.file("session").string(),
                                      std::to_string(reinterpret_cast<std::uintptr_t>(window)),
                                      std::to_string(WM_PRINTER_FAILURE), "100"});
  auto answer = std::async(std::launch::async, [&sender] { return sender.read_line(); });
  while (answer.wait_for(5ms) != std::future_status::ready) pump();
  EXPECT_EQ(answer.get(), "result 0");
  const std::string text = log_text();
  std::size_t lines = 0;
  // Moving one past each hit before searching again counts every occurrence once.
  for (std::size_t at = 0; (at = text.find("from another process ignored.", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 20u);
}

// Hotkeys.

void register_hotkey(HWND window, const std::string& oper, UINT modifiers, UINT key) {
  // The record lives only until this function returns, so the window has to use it during the
  // synchronous send. Note that the record takes the key before the modifiers.
  const zorvik::hotkey_record_t record{oper, static_cast<std::int32_t>(key), static_cast<std::int32_t>(modifiers)};
  SendMessageW(window, zorvik::WM_REGISTER_HOTKEY, reinterpret_cast<WPARAM>(&record), 0);
}

void unregister_hotkey(HWND window, const std::string& oper) {
  // Unregistering passes the oper string itself by address, not a hotkey record.
  SendMessageW(window, zorvik::WM_UNREGISTER_HOTKEY, reinterpret_cast<WPARAM>(&oper), 0);
}

// Ids are handed out from 1005 upwards. The second Ctrl+A fails because the combination is already
// taken; it logs a warning and takes no id, so "second" gets 1006.
TEST_F(main_frame_test, hotkey_ids_start_at_1005_and_a_failed_registration_takes_none) {
  register_hotkey(window, "first", MOD_CONTROL | MOD_NOREPEAT, 'A');
  register_hotkey(window, "taken", MOD_CONTROL | MOD_NOREPEAT, 'A');
  register_hotkey(window, "second", MOD_SHIFT | MOD_NOREPEAT, VK_F5);
  EXPECT_EQ(frame->m_hotkeys.data, (std::map<int, std::string>{{1005, "first"}, {1006, "second"}}));
  EXPECT_TRUE(logged("register hotkey first success."));
  EXPECT_TRUE(logged("[warning] register hotkey taken failed."));

  // An unregistered entry keeps its id: the next one is new.
  unregister_hotkey(window, "first");
  // After "first" is unregistered, 1005 stays in the map and the next registration gets 1007. Ids
  // are never reused, and the map can still hold released entries.
  register_hotkey(window, "third", MOD_CONTROL | MOD_NOREPEAT, 'A');
  EXPECT_EQ(frame->m_hotkeys.data.at(1007), "third");
  EXPECT_EQ(frame->m_hotkeys.data.at(1005), "first");
}

// Each registration of "call" takes a new id, so unregister has to release the newest. If 1005
// were released again, Ctrl+B would stay held under 1006, "other" would fail and take no id, and
// at(1007) would throw.
TEST_F(main_frame_test, unregister_releases_the_newest_registration_of_the_oper) {
  register_hotkey(window, "call", MOD_CONTROL, 'A');  // 1005
  unregister_hotkey(window, "call");
  register_hotkey(window, "call", MOD_CONTROL, 'B');  // 1006
  unregister_hotkey(window, "call");
  // Ctrl+B is free again only when 1006, not the stale 1005, was released.
  register_hotkey(window, "other", MOD_CONTROL, 'B');
  EXPECT_EQ(frame->m_hotkeys.data.at(1007), "other");
  // An oper with no entry must be unregistered without failing.
  unregister_hotkey(window, "never registered");
}

// Alt+M and Alt+N each show a fixed message box naming the key, whatever oper they were registered
// under. No foreground line is logged, so the hotkey_call_out handling does not run for Alt+M.
TEST_F(main_frame_test, alt_m_and_alt_n_show_their_message_box_whatever_the_oper) {
  register_hotkey(window, "hotkey_call_out", MOD_ALT | MOD_NOREPEAT, 'M');
  register_hotkey(window, "other", MOD_ALT, 'N');
  ASSERT_TRUE(win::press_hotkey(MOD_ALT, 'M'));
  ASSERT_TRUE(win::press_hotkey(MOD_ALT, 'N'));
  // The presses are queued on the GUI thread; one pump runs both, so the boxes are recorded in
  // press order.
  pump();
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"你按下了组合键 alt + m");
  EXPECT_EQ(boxes[1].text, L"你按下了组合键 alt + n");
  EXPECT_FALSE(logged("hForegroundWnd")) << "the box replaces the toggle";
}

// Only the registration whose oper is hotkey_call_out logs anything. Pressing the quiet
// combination first shows that other opers leave no trace. No dialog page is open here, and the
// log shows 0 for MainWnd.
TEST_F(main_frame_test, hotkey_call_out_logs_the_foreground_and_main_windows) {
  register_hotkey(window, "hotkey_call_out", MOD_CONTROL | MOD_SHIFT, VK_F1);
  register_hotkey(window, "quiet", MOD_CONTROL | MOD_SHIFT, VK_F4);
  ASSERT_TRUE(win::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_F4));
  pump();
  EXPECT_FALSE(logged("hForegroundWnd")) << "only hotkey_call_out acts";
  ASSERT_TRUE(win::press_hotkey(MOD_CONTROL | MOD_SHIFT, VK_F1));
  pump();
  // The handle is formatted as a signed integer, matching how the log writes it.
  const std::string foreground = std::to_string(reinterpret_cast<std::intptr_t>(GetForegroundWindow()));
  EXPECT_TRUE(logged("[info] hForegroundWnd:" + foreground + "."));
  EXPECT_TRUE(logged("[info] onhotkey activeWnd:" + foreground + ", MainWnd:0."));
}

// Tray icon.

win::tray_icon_state tray(HWND window) { return win::tray_icon(window, tray_icon_id).value_or(win::tray_icon_state{}); }

// The tray icon starts with a 24-pixel small icon, while the frame keeps a default-size icon.
// Blinking alternates every 500 ms between no icon with the message tip, and the frame's full icon
// with the usual tip.
TEST_F(main_frame_test, the_tray_icon_blinks_until_closed_and_ends_on_the_full_icon) {
  const HICON small_icon = tray(window).icon;
  ASSERT_NE(small_icon, nullptr);
  EXPECT_EQ(tray(window).tip, L"收银台");
  EXPECT_EQ(tray(window).callback_message, WM_TRAY_NOTIFY);
  EXPECT_EQ(win::picture_of(small_icon)->width, 24);
  EXPECT_EQ(win::picture_of(frame->m_hIcon)->width, default_icon_size);

  frame->start_tray_twinkle();
  // A second start while blinking adds no second timer and does not shift the phase. The next
  // three 500 ms ticks still go empty, full, empty; two timers would toggle twice per step.
  frame->start_tray_twinkle();
  advance(500ms);
  EXPECT_EQ(tray(window).icon, nullptr);
  EXPECT_EQ(tray(window).tip, L"有新消息");
  advance(500ms);
  EXPECT_EQ(tray(window).icon, frame->m_hIcon);
  EXPECT_EQ(tray(window).tip, L"收银台");
  advance(500ms);
  EXPECT_EQ(tray(window).icon, nullptr);

  // Closing puts back the full icon and tip at once, even from the empty phase, and stops the
  // timer. A second close leaves the icon as it is.
  frame->close_tray_twinkle();
  EXPECT_FALSE(frame->m_bTwinkling);
  EXPECT_EQ(tray(window).icon, frame->m_hIcon);
  EXPECT_EQ(tray(window).tip, L"收银台");
  advance(1500ms);
  EXPECT_EQ(tray(window).icon, frame->m_hIcon) << "the timer stopped";
  frame->close_tray_twinkle();
  EXPECT_EQ(tray(window).icon, frame->m_hIcon);
}

// When the shell's tray manager restarts, the window re-adds the icon with the full image and tip
// and clears m_bTwinkling, but the blink timer keeps running. With the flag cleared,
// close_tray_twinkle no longer stops it.
TEST_F(main_frame_test, a_new_tray_manager_brings_the_icon_back_and_the_blink_can_no_longer_be_stopped) {
  frame->start_tray_twinkle();
  advance(500ms);
  ASSERT_EQ(tray(window).icon, nullptr);
  win::tray_manager_started();
  pump();
  EXPECT_NE(tray(window).icon, nullptr);
  EXPECT_EQ(tray(window).tip, L"收银台");
  EXPECT_FALSE(frame->m_bTwinkling);

  frame->close_tray_twinkle();
  advance(500ms);
  advance(500ms);
  const HICON after_two_ticks = tray(window).icon;
  advance(500ms);
  // Comparing the third tick with the second, instead of with a fixed icon, keeps the check
  // independent of the phase.
  EXPECT_NE(tray(window).icon, after_two_ticks) << "timer 1070 keeps running";
}

// A left double click shows the main page only once bind_main_web has named one; before that, the
// log records an invalid handle. The tray_twinkle push goes to the bound page only while blinking,
// and the blinking continues afterwards.
TEST_F(main_frame_test, a_double_click_shows_the_main_page_and_pushes_tray_twinkle_while_blinking) {
  auto main = open_browser("main");
  win::tray_icon_clicked(window, tray_icon_id, WM_LBUTTONDBLCLK);
  pump();
  EXPECT_TRUE(logged("show_visible h is invalid")) << "no main page bound";

  core->api().bind_main_web(R"({"wnd_id":"main"})");
  win::tray_icon_clicked(window, tray_icon_id, WM_LBUTTONDBLCLK);
  pump();
  EXPECT_TRUE(scripts(main).empty()) << "not blinking";

  frame->start_tray_twinkle();
  win::tray_icon_clicked(window, tray_icon_id, WM_LBUTTONDBLCLK);
  pump();
  EXPECT_EQ(scripts(main), std::vector<std::string>{app_callback(R"({"type":"tray_twinkle"})")});
  EXPECT_TRUE(frame->m_bTwinkling) << "the blinking goes on";
}

// Records the commands the tray menu offers and answers with a chosen one, so a right click runs
// without a real menu.
class tray_menu_test : public main_frame_test {
 protected:
  void TearDown() override {
    // The chooser refers to locals of the last right_click, so it is cleared before the GUI thread
    // shuts down.
    win::set_headless_menu_chooser({});
    main_frame_test::TearDown();
  }
  // Opens the menu with a right click; the items offered, and chooses `command`.
  std::vector<UINT> right_click(UINT command = 0) {
    std::vector<UINT> offered;
    // The default command 0 chooses no item, so the menu is only inspected; the first menu test
    // confirms nothing quits.
    win::set_headless_menu_chooser([&](const std::vector<win::menu_item>& items) {
      for (const auto& item : items) offered.push_back(item.command);
      return command;
    });
    win::tray_icon_clicked(window, tray_icon_id, WM_RBUTTONUP);
    pump();
    return offered;
  }
};

// The view mode decides which size item is left out. Mode 1 drops the small item, mode 2 the large
// one, and an empty or "0" mode offers both. Quit is always last.
TEST_F(tray_menu_test, the_menu_leaves_out_the_current_screen_size) {
  const struct {
    const char* view_mode;
    std::vector<UINT> offered;
  } cases[] = {
      {"", {ID_SCREEN_SMALL, ID_SCREEN_LARGE, ID_QUIT}},
      {"0", {ID_SCREEN_SMALL, ID_SCREEN_LARGE, ID_QUIT}},
      {"1", {ID_SCREEN_LARGE, ID_QUIT}},
      {"2", {ID_SCREEN_SMALL, ID_QUIT}},
  };
  for (const auto& c : cases) {
    app->m_strViewMode().set(c.view_mode);
    EXPECT_EQ(right_click(), c.offered) << c.view_mode;
  }
  EXPECT_TRUE(exit_statuses.empty());
}

// Choosing a size sets the view mode (small "1", large "2") and stores it in keylocal.data, where
// read_keylocal finds it. It pushes one script to main at once, tells mainIndex with
// view_mode_changed only 500 ms later, and writes a debug line naming the switch.
TEST_F(tray_menu_test, switching_the_screen_size_stores_and_pushes_the_view_mode) {
  std::vector<std::string> debug_lines;
  // The previous sink is put back at the end, so later output goes where it did before.
  const auto saved_sink = win::set_debug_sink([&](std::string_view text) { debug_lines.emplace_back(text); });
  auto main = open_browser("main");
  auto main_index = open_browser("mainIndex");
  for (const auto& [command, mode, line] : {std::tuple{ID_SCREEN_SMALL, "1", "switch_screen_small.\n"},
                                            std::tuple{ID_SCREEN_LARGE, "2", "switch_screen_large.\n"}}) {
    main->main_frame->executed.clear();
    main_index->main_frame->executed.clear();
    right_click(command);
    EXPECT_EQ(app->m_strViewMode().get(), mode);
    // This only checks that the mode text appears in the file, not the file's layout.
    EXPECT_NE(dir.read_file("config/keylocal.data").find(mode), std::string::npos);
    EXPECT_EQ(core->api().read_keylocal(R"({"key":"view_mode"})"),
              std::string(R"({"code":0,"data":{"key":"view_mode","val":")") + mode + R"("},"msg":""})");
    EXPECT_EQ(scripts(main).size(), 1u);
    EXPECT_TRUE(scripts(main_index).empty()) << "the other pages are told 500 ms later";
    // The delayed push runs from a GUI timer, so advancing the clock 500 ms and pumping delivers
    // it.
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(scripts(main_index),
              std::vector<std::string>{app_callback(std::string(R"({"type":"view_mode_changed","value":")") + mode + "\"}")});
    EXPECT_EQ(debug_lines.back(), line);
  }
  win::set_debug_sink(saved_sink);
}

// Quit goes through end_own_process with status 0; the fixture records that call instead of ending
// the test process.
TEST_F(tray_menu_test, quit_in_the_menu_takes_the_quit_path) {
  right_click(ID_QUIT);
  EXPECT_EQ(exit_statuses, std::vector<int>{0});
}

// Pages, the second instance and shutdown.

TEST_F(main_frame_test, notify_exists_brings_the_bound_main_page_to_the_front) {
  // notify_exists is a registered message. It shows the main page only once bind_main_web has
  // named it; a minimised page is then restored, shown and set in front, as the two log lines
  // record.
  frame->m_strPageUrl = page_origin + "/index.html";
  frame->open_page("main");
  HWND main = frame->find_page_window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_FALSE(IsWindowVisible(main));
  // RegisterWindowMessageW gives every process the same number for this name, so a sender
  // elsewhere reaches this handler.
  const UINT notify_exists = RegisterWindowMessageW(L"notify_exists");
  send(notify_exists);
  EXPECT_FALSE(IsWindowVisible(main)) << "no main page bound yet";

  core->api().bind_main_web(R"({"wnd_id":"main"})");
  ShowWindow(main, SW_MINIMIZE);
  send(notify_exists);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(logged("show_visible h is IsIconic"));
  EXPECT_TRUE(logged("show_visible h set !top"));
}

// WM_PAGE_LOADED with 1 returns at once and re-checks m_bPageCreated every 500 ms on timer 1071.
// After four checks without the flag the timer is gone, and once the flag is set the next check
// ends it. Value 4 leaves m_bHoverBallHidden false and 3 sets it.
TEST_F(main_frame_test, page_loaded_1_rechecks_the_flag_on_a_timer_without_blocking) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(WM_PAGE_LOADED, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  for (int check = 0; check < 4; ++check) advance(500ms);
  // KillTimer returns FALSE when no timer with that id exists, so the checks stopped on their own.
  EXPECT_FALSE(KillTimer(window, 1071)) << "four checks at most";

  send(WM_PAGE_LOADED, 1);
  advance(500ms);
  frame->m_bPageCreated = true;
  advance(500ms);
  EXPECT_FALSE(KillTimer(window, 1071)) << "ends once the flag is set";

  send(WM_PAGE_LOADED, 4);
  EXPECT_FALSE(frame->m_bHoverBallHidden);
  send(WM_PAGE_LOADED, 3);
  EXPECT_TRUE(frame->m_bHoverBallHidden);
}

// map_file publishes a value in a named file mapping other processes can open. The bytes read back
// are little-endian (0x78 first, 0x12 fourth), followed by a zero. WM_ENDSESSION with TRUE
// destroys the window, which closes the mapping, so opening it by name then fails.
TEST_F(main_frame_test, map_file_publishes_the_value_until_the_window_closes) {
  frame->m_mapFile.map_file(0x12345678u, L"app_cashier");
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier");
  ASSERT_NE(mapping, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(bytes[4], 0);
  UnmapViewOfFile(bytes);
  CloseHandle(mapping);

  // The end of the session closes the window, which lets the mapping go.
  send(WM_ENDSESSION, TRUE);
  pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(frame->m_mapFile.handle(), nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier"), nullptr);
}

// The quit message ends other copies once, removes the tray icon, releases the named mapping and
// calls end_own_process with 0. The log already holds the quit line, so it was flushed before the
// end.
TEST_F(main_frame_test, quit_ends_other_instances_and_then_its_own_process_with_status_0) {
  frame->m_mapFile.map_file(1, L"app_cashier");

  send(WM_QUIT_MAIN_PROCESS);
  EXPECT_EQ(other_copy_ends, 1);
  EXPECT_EQ(exit_statuses, std::vector<int>{0});
  EXPECT_FALSE(win::tray_icon(window, tray_icon_id).has_value());
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier"), nullptr) << "named objects released";
  const std::string log = log_text();
  EXPECT_NE(log.find("[info] main process quit"), std::string::npos) << "flushed before the end";
}

// A quit sent from a child process is honoured, unlike the address-carrying messages, and the log
// line names the sender's pid.
TEST_F(main_frame_test, a_quit_asked_by_another_process_names_that_process) {
  test_support::child_process sender({MAIN_FRAME_SENDER, dir.file("session").string(),
                                      std::to_string(reinterpret_cast<std::uintptr_t>(window)),
                                      std::to_string(WM_QUIT_MAIN_PROCESS)});
  auto answer = std::async(std::launch::async, [&sender] { return sender.read_line(); });
  while (answer.wait_for(5ms) != std::future_status::ready) pump();
  EXPECT_EQ(answer.get(), "result 0");
  EXPECT_EQ(exit_statuses, std::vector<int>{0});
  EXPECT_TRUE(logged("[info] message 2024 from process " + std::to_string(sender.pid()) + ".")) << log_text();
}

}  // namespace
}  // namespace cashier_testing

// The console's page calls through the real bridge: each entry's answer as the page's callback
// receives it and its entry line in the application log; secrets stay masked in every log; page
// texts are UTF-8; bad input gets the failure reply and the console keeps answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app_cashier/tests/e2e/probe_console.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/codepage.h"
#include "tests/support/child_process.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/held_engine_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

namespace fs = std::filesystem;

// The exact reply a page callback gets when an entry succeeds with nothing to return; the rows and
// checks below compare whole strings against it, so any change in key order or spacing in the
// console's replies fails them.
const std::string empty_ok = R"({"code":0,"data":"","msg":""})";

// Reads the whole file as raw bytes, in binary mode so nothing is translated; a file that cannot
// be opened gives an empty string, because the stream iterators meet their end at once.
std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The work area as the window manager publishes it: "w" and "h" of get_sys_resolution_ratio.
std::pair<int, int> work_area_size() {
  // The root window's property is printed after an '=' as four numbers: x, y, width and height. If
  // the output has no '=', find gives npos, npos + 1 wraps to 0 and the whole text is parsed.
  const std::string text = run_tool({"xprop", "-root", "_NET_WORKAREA"}).output;
  int x = 0, y = 0, width = 0, height = 0;
  // Only the first four numbers are read, so only the first work area counts; any field sscanf
  // cannot read stays 0, so a failed parse gives {0, 0}.
  std::sscanf(text.substr(text.find('=') + 1).c_str(), "%d, %d, %d, %d", &x, &y, &width, &height);
  return {width, height};
}

// One page call in the batch: what to send, what its callback must receive, and which info line
// its entry must leave in the application log.
struct table_row {
  std::string name;
  std::string params;
  std::string reply;         // what the callback receives (with reply_prefix: how it starts)
  std::string line = "";     // the entry line; name(params) when empty
  // Set for rows whose data depends on the machine, such as query_process and query_system_info;
  // only the fixed start of their reply, up to the data, is compared.
  bool reply_prefix = false;
  // With no line given, the expected entry line is built from the call; for example, name
  // "write_log" and params "hello web log" give "write_log(hello web log)".
  std::string entry_line() const { return line.empty() ? name + "(" + params + ")" : line; }
};

class page_calls_e2e_test : public probe_console_test {};

TEST_F(page_calls_e2e_test, every_entry_answers_the_page_and_writes_its_entry_line) {
  // Without the service-settings program beside it, launch_svcset leaves the console running.
  fs::remove(folder->root() / "qysvcset64.exe");
  start_probe_console();
  // Read before the batch runs, so the get_sys_resolution_ratio row can expect these exact
  // numbers, with "h" written before "w" as in the reply.
  const auto [width, height] = work_area_size();
  // A recognisable token, so every log file can be searched for it in clear once the batch has
  // run.
  const std::string ticket = "secret-ticket-4321";
  // The bind_staff_ticket row expects its entry line to carry logger::masked of this whole text,
  // not the text itself.
  const std::string staff = R"({"id":"7","ticket":")" + ticket + R"("})";
  // The rows run in this order and some depend on it: read_cache_data is asked before the write,
  // after it and after the clear, so it expects null, ["it's"] and null again. Each
  // write_to_local, write_keylocal and write_ini comes before its read. An empty reply means the
  // callback receives an empty string. A given line replaces name(params) where the entry logs
  // under another name, such as spread_ids or take_msg_ring.
  const std::vector<table_row> rows = {
      {"spread_cfg_info", "cfg 1", "", "spread_ids(cfg 1)"},
      {"to_browser", R"({"wnd_id":"main","content":"hello main"})", empty_ok},
      {"to_browsers", R"({"type":"to_everyone"})", empty_ok},
      {"open_default_browser", "x", R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::open_default_browserx"})"},
      {"run_monitor", "x", R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_monitorx"})"},
      {"run_process", "x", R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_processx"})"},
      {"run_game", R"({"xygt":"1"})", empty_ok},
      {"create_desk_shortcut", R"({"lnk_file_dir":""})", R"({"code":-1,"data":"\"fail\"","msg":"lnk file dir is empty!"})"},
      {"create_desk_image", "x", R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::create_desk_imagex"})"},
      {"query_process", "", R"({"code":0,"data":)", "", true},
      {"query_system_info", "", R"({"code":0,"data":)", "", true},
      {"query_jf_netbar_info", "", R"({"code":0,"data":{"id":"","netbar_name":""},"msg":""})"},
      {"query_wsk_netbar_info", "", R"({"code":0,"data":{"agid":"","id":"","netbar_name":""},"msg":""})"},
      {"query_index_url", "", ""},
      {"query_netbar_info", "",
       R"({"code":0,"data":{"hwz":{"id":"","netbar_name":""},"wsk":{"agid":"","id":"","netbar_name":""},)"
       R"("zorvik":{"agid":"","id":"","netbar_name":""}},"msg":""})"},
      {"kill_progress", "no-such-program", ""},
      {"app_path", "", R"({"code":0,"data":{"path":")" + folder->exe_dir().string() + R"(/"},"msg":""})"},
      {"query_computer_info", "", R"({"code":0,"data":)", "", true},
      {"read_cache_data", "t", R"({"code":0,"data":null,"msg":""})"},
      {"write_cache_data", R"({"type":"t","value":"it's"})", ""},
      {"read_cache_data", "t", R"({"code":0,"data":["it's"],"msg":""})"},
      {"clear_cache_data", "t", ""},
      {"read_cache_data", "t", R"({"code":0,"data":null,"msg":""})"},
      {"query_hwinfo", "", ""},
      {"is_process_exist", "", "0", "[interface=is_process_exist][params=]"},
      {"is_process_exist", "cashier", "1", "[interface=is_process_exist][params=cashier]"},
      {"is_file_exist", R"({"file_path":"/"})", empty_ok},
      {"write_to_local", "local\\'text 网吧", ""},
      {"read_from_local", "", "local\\'text 网吧"},
      {"write_keylocal", R"({"key":"k","val":"v"})", empty_ok},
      {"read_keylocal", R"({"key":"k"})", R"({"code":0,"data":{"key":"k","val":"v"},"msg":""})"},
      {"query_process_params", "none", R"({"code":-1,"data":"","msg":""})"},
      {"ping", R"({"ips":[]})", ""},
      {"s_ping", R"({"ips":[]})", ""},
      {"write_ini", R"({"section":"a","key":"b","v":"网吧"})", empty_ok},
      {"read_ini", R"({"section":"a","key":"b"})", R"({"code":0,"data":{"key":"b","val":"网吧"},"msg":""})"},
      {"get_sys_resolution_ratio", "",
       R"({"code":0,"data":{"h":)" + std::to_string(height) + R"(,"w":)" + std::to_string(width) + R"(},"msg":""})"},
      {"write_log", "hello web log", empty_ok},
      {"bind_main_web", R"({"wnd_id":"main"})", empty_ok},
      {"bind_staff_ticket", staff, empty_ok, "bind_staff_ticket(" + logger::masked(staff) + ")"},
      {"get_ban_words", "", R"({"code":0,"data":[)", "", true},
      {"take_msg_ring", "", empty_ok},
      {"take_msg_ringex", "x", empty_ok, "take_msg_ring(x)"},
      {"start_tray_twinkle", "", ""},
      {"close_tray_twinkle", "", ""},
      {"launch_svcset", "", ""},
      {"register_hotkeys", R"({"keys":"ctrl+shift+F9","oper":"table"})", R"({"code":0,"data":"\"okay\"","msg":""})"},
  };
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& row : rows) calls.emplace_back(row.name, row.params);
  // All calls go to the page "main" in one batch; reply i belongs to row i, and an entry that
  // never answered leaves an empty optional there.
  const auto replies = driver.call_all("main", calls);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const table_row& row = rows[i];
    // Stops at the first entry that never answered, before its empty optional would be
    // dereferenced.
    ASSERT_TRUE(replies[i].has_value()) << row.name << " never answered";
    if (row.reply_prefix) {
      EXPECT_TRUE(replies[i]->starts_with(row.reply)) << row.name << ": " << *replies[i];
    } else {
      EXPECT_EQ(*replies[i], row.reply) << row.name;
    }
  }
  // Only the last row's line is waited for; the loop below then checks every row without waiting,
  // so it counts on the earlier lines already being in the log once the last one is.
  ASSERT_TRUE(wait_for_app_line("info", rows.back().entry_line()));
  for (const auto& row : rows) EXPECT_TRUE(app_log_has("info", row.entry_line())) << row.entry_line();

  // What the entries did besides answering.
  EXPECT_TRUE(driver.wait_for_received("main", "to_browser", "hello main"));
  // to_browsers with the type to_everyone reaches the main page through its AppCallback, with the
  // params passed on unchanged.
  EXPECT_TRUE(driver.wait_for_received("main", "AppCallback", R"({"type":"to_everyone"})"));
  // The file holds exactly the bytes write_to_local was given, the backslash, the quote and the
  // UTF-8 Chinese included; these are the same bytes read_from_local returned to the page.
  EXPECT_EQ(file_bytes(folder->exe_dir() / "config" / "local.data"), "local\\'text 网吧");
  // write_log writes to the "web" log, not to the application log searched above.
  EXPECT_TRUE(console->wait_for_log("web", "hello web log"));
  EXPECT_TRUE(app_log_has("info", "register hotkey table success."));
  // With the service-settings program removed before the start, launch_svcset must have run
  // nothing.
  EXPECT_TRUE(folder->svcset_calls().empty());
  // Every file in the log folder is searched as raw bytes, whatever its level or name.
  for (const auto& entry : fs::directory_iterator(folder->exe_dir() / "log")) {
    EXPECT_EQ(file_bytes(entry.path()).find(ticket), std::string::npos) << "the ticket in clear in " << entry.path();
  }
  // One more call after the batch shows the console still answers; query_hwinfo answers with an
  // empty string, as in the table.
  EXPECT_EQ(call("query_hwinfo", ""), "") << "the console stopped answering";
  // Whatever the console created under its folder must not be open to other users; the helper
  // lists any such entries.
  EXPECT_EQ(e2e_support::made_open_to_others(folder->exe_dir(), laid_out), std::vector<std::string>{})
      << "what the console made is its user's alone";
}

TEST_F(page_calls_e2e_test, clipboard_text_comes_back_as_utf8_and_is_logged_masked) {
  start_probe_console();
  // With nothing copied, the reply is empty and, as checked below, no clipboard line is written.
  EXPECT_EQ(call("get_clipboard_text", ""), "") << "an empty clipboard";

  // Another program copies a text and keeps offering it.
  const std::string copied = "剪贴板 secret 8765";
  const fs::path copied_file = folder->root() / "copied.txt";
  // Written to a file first, so xclip reads the exact UTF-8 bytes.
  std::ofstream(copied_file, std::ios::binary) << copied;
  // With -quiet, xclip stays in the foreground and keeps offering the selection until it is
  // killed, so the console can read it at any time.
  test_support::child_process copier({find_on_path("xclip"), "-quiet", "-selection", "clipboard", "-i",
                                      copied_file.string()});
  ASSERT_TRUE(copier.started());
  std::string reply;
  // Polls until the page receives the copied text; the last reply is kept for the failure message.
  EXPECT_TRUE(test_support::wait_until([&] { return (reply = call("get_clipboard_text", "")) == copied; }))
      << "the page received " << reply;
  // The copier is ended and reaped before the logs are checked.
  copier.kill(SIGTERM);
  copier.wait();

  // Built with the same logger::masked the console uses, so the check holds whatever form the
  // masking takes.
  const std::string masked_line = "clipboard context [" + logger::masked(copied) + "].";
  ASSERT_TRUE(wait_for_app_line("info", masked_line));
  EXPECT_TRUE(app_log_has("debug", "get_clipboard_text()"));
  const std::string log = folder->log("app_cashier");
  // The first "clipboard context [" in the log must be the masked line: a line written by the
  // empty-clipboard call would come earlier and make the two positions differ.
  EXPECT_EQ(log.find("clipboard context ["), log.find(masked_line)) << "the empty clipboard wrote a line";
  for (const auto& entry : fs::directory_iterator(folder->exe_dir() / "log")) {
    EXPECT_EQ(file_bytes(entry.path()).find(copied), std::string::npos) << "the clipboard in clear in " << entry.path();
  }
}

TEST_F(page_calls_e2e_test, process_names_from_the_page_are_utf8) {
  // A running program whose file name is not ASCII.
  const fs::path program = folder->root() / "收银测试";
  // A copy of sleep under a Chinese file name, so the running process has a non-ASCII name; the
  // 600 seconds outlast the test unless kill_progress ends it.
  fs::copy_file("/bin/sleep", program);
  test_support::child_process running({program.string(), "600"});
  ASSERT_TRUE(running.started());
  start_probe_console();

  EXPECT_EQ(call("is_process_exist", "收银测试"), "1");
  EXPECT_EQ(call("kill_progress", "收银测试"), "");
  // wait_for returns a value only once the program has ended, within 30 seconds.
  EXPECT_TRUE(running.wait_for(30s).has_value()) << "kill_progress did not end the program";
  EXPECT_EQ(call("is_process_exist", "收银测试"), "0");
  // The entry line must carry the name as the page sent it, in UTF-8.
  EXPECT_TRUE(wait_for_app_line("info", "[interface=is_process_exist][params=收银测试]"));
}

// Tools read the logs as text: every line is UTF-8, the console's own Chinese texts included.
TEST_F(page_calls_e2e_test, every_log_line_is_utf8) {
  start_probe_console();
  // A float window without float_button_width fails, and the console logs its own Chinese error
  // text.
  const std::string reply =
      call("pop_wnd", R"({"wnd_id":"float","url":"about:blank","location":"right_float_window","width":90,"height":90})");
  EXPECT_TRUE(reply.starts_with(R"({"code":-1,)")) << reply;
  EXPECT_TRUE(wait_for_app_line("error", "float_button_width参数缺失"));
  for (const auto& entry : fs::directory_iterator(folder->exe_dir() / "log")) {
    // The conversion's result is tested as a truth value; a false result is taken to mean the file
    // holds bytes that are not UTF-8.
    EXPECT_TRUE(win::multibyte_to_wide(win::code_page::utf8, file_bytes(entry.path())))
        << entry.path() << " is not UTF-8";
  }
}

// Every page call that sizes a window, asked for 100000 x 100000 pixels (40 GB a frame): each
// window lies on the 1920 x 1080 screen, its page sees the screen's size, and the console's
// memory stays far below one such frame. The memory is watched while the pages open, so that a
// window of the asked size ends the test before it fills the machine.
TEST_F(page_calls_e2e_test, page_windows_asked_for_100000_pixels_a_side_lie_on_the_screen_and_cost_little_memory) {
  start_probe_console();
  // The bound, 1024 * 1024 KiB, is 1 GiB, far below the 100000 * 100000 * 4 bytes a frame of the
  // asked size would take.
  constexpr long bound_kib = 1024 * 1024;
  // Growth is measured against the peak resident size before any page opens, so memory the console
  // used earlier does not count.
  const long peak_before = test_support::status_number(console->pid(), "VmHWM");
  const auto grown_kib = [&] { return test_support::status_number(console->pid(), "VmRSS") - peak_before; };
  const std::string huge = R"("width":100000,"height":100000)";
  // Each case makes one request, names the page the driver waits for and gives the title its
  // window is found by.
  const struct {
    const char* what;
    std::function<bool()> ask;
    const char* page;
    const char* title;  // of its window
  } cases[] = {
      {"pop_wnd of a dialog",
       [&] {
         return call("pop_wnd", R"({"wnd_id":"dialog","title":"big dialog","url":")" + probe_page_url("dialog") +
                                    R"(",)" + huge + "}") == R"({"code":0,"data":"","msg":""})";
       },
       "dialog", "big dialog"},
      {"pop_wnd of an off-screen page",
       [&] {
         return call("pop_wnd", R"({"wnd_id":"osr","title":"big osr","osr":true,"url":")" + probe_page_url("osr") +
                                    R"(",)" + huge + "}") == R"({"code":0,"data":"","msg":""})";
       },
       "osr", "big osr"},
      {"UIInt browser_create",
       [&] {
         // Placed so that its centre falls at (-49040 + 50000, -49460 + 50000) = (960, 540), the
         // middle of the 1920 x 1080 screen.
         return driver.ui_int("main", R"({"op":"browser_create","param":{"x":-49040,"y":-49460,"w":100000,)"
                                      R"("h":100000,"name":"made","url":")" +
                                          probe_page_url("made") + R"("}})");
       },
       "made", "OSRWindow"},
      {"UIInt set_rect",
       [&] { return driver.ui_int("osr", R"({"op":"set_rect","param":{"x":-100000,"y":-100000,"w":100000,"h":100000}})"); },
       "osr", "big osr"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.ask()) << c.what;
    // Each poll waits up to 100 ms for the page, so a window that starts filling memory ends the
    // wait as soon as the growth passes the bound, before the page loads.
    ASSERT_TRUE(test_support::wait_until([&] { return grown_kib() > bound_kib || driver.wait_for_page(c.page, 100ms); }));
    ASSERT_LE(grown_kib(), bound_kib) << c.what << ": kB more than before";
    // The page must see the screen's size, not the size it asked for.
    EXPECT_TRUE(driver.wait_for_view_size(c.page, "1920x1080")) << c.what << ": " << driver.view_size(c.page).value_or("");
    const auto window = wait_for_titled_window(console->pid(), c.title, 20s);
    ASSERT_TRUE(window) << c.what;
    const screen_rect rect = window_rect(*window).value_or(screen_rect{});
    EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.right() <= 1920 && rect.bottom() <= 1080) << c.what << ": " << rect;
  }
  // The peak after all four cases must also stay below the bound, catching growth that was freed
  // again between the polls.
  EXPECT_LT(test_support::status_number(console->pid(), "VmHWM") - peak_before, bound_kib) << "kB more at the peak";
  // The off-screen page was asked twice, but one warning line is checked for each page.
  for (const char* page : {"dialog", "osr", "made"}) {
    const std::string line = std::string("[warning] page ") + page + " asked for 100000*100000";
    EXPECT_TRUE(test_support::wait_until([&] { return folder->log("app_cashier").find(line) != std::string::npos; }))
        << line;
  }
}

// A dialog opened at the screen's size and asked by its page for less takes that size: the window
// manager is not told to keep it at least as large as it opened.
TEST_F(page_calls_e2e_test, set_rect_shrinks_a_dialog_below_the_size_it_opened_at) {
  start_probe_console();
  ASSERT_EQ(call("pop_wnd", R"({"wnd_id":"dialog","title":"shrinking dialog","url":")" + probe_page_url("dialog") +
                                R"(","width":1920,"height":1080})"),
            empty_ok);
  ASSERT_TRUE(driver.wait_for_page("dialog"));
  const auto window = wait_for_titled_window(console->pid(), "shrinking dialog", 20s);
  ASSERT_TRUE(window);
  // Opened at the asked size, the dialog first covers the whole screen.
  ASSERT_TRUE(test_support::wait_until([&] { return window_rect(*window) == screen_rect{0, 0, 1920, 1080}; }))
      << window_rect(*window).value_or(screen_rect{});
  ASSERT_TRUE(driver.ui_int("dialog", R"({"op":"set_rect","param":{"x":300,"y":300,"w":650,"h":450}})"));
  EXPECT_TRUE(test_support::wait_until([&] { return window_rect(*window) == screen_rect{300, 300, 650, 450}; }))
      << window_rect(*window).value_or(screen_rect{});
  // A minimum size equal to the opening size in the window's normal hints would keep the window
  // manager from applying the smaller rectangle.
  const std::string hints = run_tool({"xprop", "-id", *window, "WM_NORMAL_HINTS"}).output;
  EXPECT_EQ(hints.find("minimum size: 1920 by 1080"), std::string::npos) << hints;
}

TEST_F(page_calls_e2e_test, bad_input_gets_the_failure_reply_and_the_console_keeps_answering) {
  start_probe_console();
  // Each reply is compared by how it starts. A keys array or a numeric oper still gets
  // register_hotkeys' success reply; what it rejected shows only in the log checked below.
  const struct {
    const char* name;
    const char* params;
    std::string reply;  // how the reply starts
  } rows[] = {
      {"to_browser", "[1]", R"({"code":-1,"data":"","msg":"CMainFrame::to_browser)"},
      {"to_browser", R"({"wnd_id":5,"content":[]})", R"({"code":-1,"data":"","msg":"CMainFrame::to_browser)"},
      {"is_file_exist", "[1]", R"({"code":-1,"data":"parse json exception","msg":"parse json fail"})"},
      {"bind_staff_ticket", "{", R"({"code":-1,"data":"","msg":"bind_staff_ticket failed"})"},
      {"bind_main_web", R"({"wnd_id":{}})", R"({"code":-1,"data":)"},
      {"register_hotkeys", R"({"keys":["ctrl","F8"],"oper":"listed"})", R"({"code":0,"data":"\"okay\"","msg":""})"},
      {"register_hotkeys", R"({"keys":"ctrl+F8","oper":8})", R"({"code":0,"data":"\"okay\"","msg":""})"},
  };
  for (const auto& row : rows) {
    const std::string reply = call(row.name, row.params);
    EXPECT_TRUE(reply.starts_with(row.reply)) << row.name << "(" << row.params << "): " << reply;
  }
  // Window operations the page asks for with absurd sizes and places, and requests that are no
  // requests; their replies are dropped.
  for (const char* request : {
           R"({"op":"set_rect","param":{"x":2147483647,"y":-2147483648,"w":4294967295,"h":2147483647}})",
           R"({"op":"set_drage_zone","param":{"x":-2147483648,"y":2147483647,"w":4294967295,"h":4294967295}})",
           R"({"op":"browser_create","param":{"x":2147483647,"y":2147483647,"w":4294967295,"h":64,"url":"about:blank","name":"far"}})",
           R"({"op":"browser_create","param":{"w":"wide"}})",
           "not json",
       }) {
    // The driver must report success for each request, including one that is not JSON; what the
    // console answers is not looked at.
    EXPECT_TRUE(driver.ui_int("main", request)) << request;
  }
  // A printer failure whose addresses come from another process.
  EXPECT_EQ(post_from_helper("2029", 1, 2), 0);

  // A call after the bad input shows the console still answers.
  EXPECT_EQ(call("query_hwinfo", ""), "") << "the console stopped answering";
  ASSERT_TRUE(wait_for_app_line("info", "query_hwinfo()"));
  EXPECT_TRUE(app_log_has("error", "register hotkeys parse params error."));
  // The message posted by the helper process is logged as ignored, not handled.
  EXPECT_TRUE(wait_for_app_line("warning", "message 2029 from another process ignored."));
  const std::string log = folder->log("app_cashier");
  // Neither malformed hotkey request may have registered anything under its oper.
  EXPECT_EQ(log.find("register hotkey listed"), std::string::npos) << "keys as an array registered something";
  EXPECT_EQ(log.find("register hotkey 8"), std::string::npos) << "a number as oper registered something";
  // A zero wait gives no exit status while the console is still running.
  EXPECT_EQ(console->wait_exit(0ms), std::nullopt);
}

// Web processes that end before they sent WebKit its id (on which WebKit stopped the console)
// cost their pages a load: the main page's first process at start, a page's opened while the
// console runs, and a page's opened as the console quits; the quit ends with status 0.
TEST_F(page_calls_e2e_test, web_processes_that_end_while_they_start_cost_their_pages_a_load_running_and_quitting) {
  // The first web process to start ends before it sends WebKit its id.
  test_support::web_processes_ended_at_start ending(1);
  start_probe_console();
  ASSERT_TRUE(console);
  EXPECT_EQ(ending.ended(), 1);
  // Another web process is set to end early; the page it serves must still load.
  ending.end_next(1);
  EXPECT_TRUE(open_probe_page("second")) << "the page did not load again";
  EXPECT_EQ(ending.ended(), 2);
  ending.end_next(1);
  // The third page's web process is set to end while starting, and the console is told to quit
  // straight after, so that process ends as the console quits.
  EXPECT_TRUE(driver.ui_int("main", R"({"op":"browser_create","param":{"x":0,"y":0,"w":400,"h":300,"url":")" +
                                        probe_page_url("third") + R"(","name":"third"}})"));
  console->signal(SIGTERM);
  // The console must quit with status 0 despite the web process that ended while starting.
  EXPECT_EQ(console->wait_exit(), 0);
  std::ifstream output(folder->console_output());
  const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  // The console's output must hold no readPIDFromPeer line, and must hold the line reporting a web
  // process that ended while it started.
  EXPECT_EQ(text.find("readPIDFromPeer"), std::string::npos);
  EXPECT_NE(text.find("ended while it started"), std::string::npos);
}

}  // namespace
}  // namespace cashier_e2e

// The console's page-call table, called as a page calls it: through the shell's bridge on the
// fake engine, with a headless GUI thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_cashier/cashier_app.h"
#include "app_cashier/main_frame.h"
#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/tests/fake_renderer.h"
#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/print/fake/fake_spooler.h"
#include "platform/win/clipboard.h"
#include "platform/win/core/power.h"
#include "platform/win/core/registry.h"
#include "tests/support/fake_page.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/log_files.h"
#include "tests/support/wait_until.h"

namespace {

// Pages are loaded from this origin, and SetUp makes it the only trusted one, so the fake page's
// calls reach the table.
const std::string page_origin = "http://127.0.0.1:9980";
// Marker that calls() returns when no callback ran.
const std::string no_callback = test_support::fake_page::no_callback;

// Builds the reply text the handlers give. data_is_text is passed straight through to api_reply.
std::string reply(int code, const std::string& msg, const Json::Value& data, bool data_is_text = false) {
  return zorvik::api_reply(code, msg, data, data_is_text);
}

using test_support::log_file_lines;

class js_api_test : public test_support::gui_thread_test {
 protected:
  // The executable's folder two levels below the test's folder, where the service-settings
  // program sits.
  void SetUp() override {
    gui_thread_test::SetUp();
    // Records each power command and reports success, so shutdown and reboot rows never run a real
    // command.
    win::set_power_command_runner([this](const std::vector<std::string>& argv) {
      power_commands.push_back(argv);
      return true;
    });
    folder.write_file("a/b/config/config.ini", "[log]\nlevel=1\n");
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir().string() + "/"));
    win::registry::set_store_dir(folder.file("registry"));
    // The fake engine is cleared before the app initializes its web layer, so no state is left
    // over from an earlier test.
    cef_fake::reset();
    app = std::make_unique<CpclientApp>(app_core_t::ports_t{}, startup_system_t::real());
    ASSERT_TRUE(app->m_pWeb->initialize(nullptr));
    app->m_pWeb->set_trusted_origins({page_origin});
    frame = std::make_unique<CMainFrame>(*app);
    // Records the exit status instead of ending the test process. A quit path therefore shows up
    // as an entry in end_statuses.
    frame->end_own_process = [this](int status) { end_statuses.push_back(status); };
    frame->end_other_copies = [] {};
    // The frame is attached to the app before register_js_api, and page calls reach it through
    // m_pMainFrame.
    app->m_pMainFrame = frame.get();
    app->register_js_api();
    page.emplace(*app->m_pWeb, "main", page_origin + "/index.html", page_origin);
    // Drains the lines written while setting up, so each test sees only the lines its own calls
    // write.
    new_app_lines();
  }
  void TearDown() override {
    // Teardown runs in reverse order. The page goes first, and m_pMainFrame is cleared before the
    // frame it points to is freed.
    page.reset();
    app->m_pMainFrame = nullptr;
    frame.reset();
    app.reset();
    cef_fake::reset();
    win::registry::set_store_dir(std::nullopt);
    // Restores the default power runner for later tests.
    win::set_power_command_runner(nullptr);
    gui_thread_test::TearDown();
  }

  // What the page's callback receives for a call of `name`; no_callback when none ran (the
  // function threw or is not filed).
  std::string page_calls(const std::string& name, const std::string& params) { return page->calls(name, params); }
  // Wraps an answer the way the page's callback receives it, so expectations can be compared with
  // page_calls directly.
  static std::string answered(const std::string& answer) { return test_support::fake_page::answered(answer); }

  // The application log's lines written since the last call.
  std::vector<std::string> new_app_lines() { return app_log.new_lines(); }

  // The first of the new lines: the entry line of the row just called.
  std::string entry_line() {
    const auto lines = new_app_lines();
    // When the call wrote nothing, the placeholder "<no line>" makes the mismatch readable.
    return lines.empty() ? "<no line>" : lines.front();
  }

  zorvik::base_api_t& api() { return app->m_pAppCore->api(); }
  std::filesystem::path app_dir() const { return folder.file("a/b"); }

  std::unique_ptr<CpclientApp> app;
  std::unique_ptr<CMainFrame> frame;
  std::optional<test_support::fake_page> page;
  // Follows the application log in app_dir(), so it reads the same folder that SetUp set as the
  // application folder.
  test_support::log_follower app_log{app_dir(), "app_cashier"};
  std::vector<std::vector<std::string>> power_commands;
  std::vector<int> end_statuses;
};

// A row called with its parameters: the exact answer, and the entry line ("[level] text") as
// the first line it writes.
struct row_case {
  std::string name;
  std::string params;
  std::string answer;
  // The exact first log line. It does not always carry the row's own name, as the is_pop_wnd_show,
  // spread_cfg_info and take_msg_ringex cases show.
  std::string entry_line;
};

TEST_F(js_api_test, each_row_answers_and_writes_its_entry_line) {
  const std::string ok = reply(0, "", "");
  // Holds a ticket, so its entry line is expected in masked form.
  const std::string ticket_params = R"({"id":"7","ticket":"secret-9876"})";
  // The answer query_index_url is expected to give back.
  frame->m_strIndexUrl = "http://127.0.0.1:9980/index.html";
  // In order: later rows read what earlier ones wrote.
  const std::string nobody = R"({"wnd_id":"nobody"})";
  // A width given as text. The expected answer comes from calling the frame's handler directly
  // rather than from a fixed string.
  const std::string bad_width = R"({"wnd_id":"x","width":"wide"})";
  Json::Value closed_state;
  closed_state["wnd_id"] = "nobody";
  closed_state["minsized"] = false;
  closed_state["hided"] = false;
  // The state reported for a window id that no page holds: closed, neither minimized nor hidden.
  closed_state["closed"] = true;
  // Order matters here. write_cache_data fills the type t that read_cache_data then returns as
  // ["it's"], and after clear_cache_data the same read gives null. write_to_local, write_keylocal
  // and write_ini are likewise read back by the rows that follow them.
  const row_case cases[] = {
      {"pop_wnd", bad_width, frame->handler_web_single_page(bad_width), "[info] pop_wnd(" + bad_width + ")"},
      {"close_pop_wnd", nobody, ok, "[info] close_pop_wnd(" + nobody + ")"},
      {"show_pop_wnd", nobody, ok, "[info] show_pop_wnd(" + nobody + ")"},
      {"hide_pop_wnd", nobody, ok, "[info] hide_pop_wnd(" + nobody + ")"},
      {"show_minsized", nobody, ok, "[info] show_minsized(" + nobody + ")"},
      {"is_pop_wnd_show", nobody, reply(0, "", closed_state), "[info] is_show_minsized(" + nobody + ")"},
      {"show_maxsized", nobody, ok, "[info] show_maxsized(" + nobody + ")"},
      {"show_restore", nobody, ok, "[info] show_restore(" + nobody + ")"},
      {"drag_wnd", R"({"wnd_id":"nobody","x":1})", ok, R"([info] drag_wnd({"wnd_id":"nobody","x":1}))"},
      {"spread_cfg_info", "cfg-1", "", "[info] spread_ids(cfg-1)"},
      {"to_browser", R"({"wnd_id":"nobody","content":"x"})", ok, R"([info] to_browser({"wnd_id":"nobody","content":"x"}))"},
      {"to_browsers", R"({"a":1})", ok, R"([info] to_browsers({"a":1}))"},
      {"open_default_browser", R"({"url":1})",
       reply(-1, R"(zorvik::base_api_t::open_default_browser{"url":1})", "", true),
       R"([info] open_default_browser({"url":1}))"},
      {"run_monitor", "[]", reply(-1, "zorvik::base_api_t::run_monitor[]", ""), "[info] run_monitor([])"},
      {"run_process", "x", reply(-1, "zorvik::base_api_t::run_processx", ""), "[info] run_process(x)"},
      {"run_game", R"({"gid":[]})", api().run_game(R"({"gid":[]})"), R"([info] run_game({"gid":[]}))"},
      {"create_desk_shortcut", "x", api().create_desk_shortcut("x"), "[info] create_desk_shortcut(x)"},
      {"create_desk_image", "x", api().create_desk_image("x"), "[info] create_desk_image(x)"},
      {"query_jf_netbar_info", "", reply(0, "", zorvik::base_api_t::query_jf_netbar_info()),
       "[info] query_jf_netbar_info()"},
      {"query_wsk_netbar_info", "", reply(0, "", zorvik::base_api_t::query_wsk_netbar_info()),
       "[info] query_wsk_netbar_info()"},
      {"query_index_url", "", "http://127.0.0.1:9980/index.html", "[info] query_index_url()"},
      {"query_netbar_info", "", api().query_netbar_info(""), "[info] query_netbar_info()"},
      {"app_path", "", api().app_path(""), "[info] app_path()"},
      {"write_cache_data", R"({"type":"t","value":"it's"})", "", R"([info] write_cache_data({"type":"t","value":"it's"}))"},
      {"read_cache_data", "t", R"({"code":0,"data":["it's"],"msg":""})", "[info] read_cache_data(t)"},
      {"clear_cache_data", "t", "", "[info] clear_cache_data(t)"},
      {"lock_screen", nobody, ok, "[info] lock_screen(" + nobody + ")"},
      {"unlock_screen", nobody, ok, "[info] unlock_screen(" + nobody + ")"},
      {"read_cache_data", "t", R"({"code":0,"data":null,"msg":""})", "[info] read_cache_data(t)"},
      {"query_hwinfo", "x", "", "[info] query_hwinfo(x)"},
      {"is_process_exist", "", "0", "[info] [interface=is_process_exist][params=]"},
      {"kill_progress", "zorvik-no-such-program", "", "[info] kill_progress(zorvik-no-such-program)"},
      {"is_file_exist", R"({"file_path":"nothing-here"})", reply(-1, "", "not exist"),
       R"([info] is_file_exist({"file_path":"nothing-here"}))"},
      {"write_to_local", "it's 网", "", "[info] write_to_local(it's 网)"},
      {"read_from_local", "", "it's 网", "[info] read_from_local()"},
      {"write_keylocal", R"({"key":"k","val":"v"})", ok, R"([info] write_keylocal({"key":"k","val":"v"}))"},
      {"read_keylocal", R"({"key":"k"})", R"({"code":0,"data":{"key":"k","val":"v"},"msg":""})",
       R"([info] read_keylocal({"key":"k"}))"},
      {"query_process_params", "nobody", reply(-1, "", ""), "[info] query_process_params(nobody)"},
      {"ping", R"({"tryCnts":1,"ips":[]})", "", R"([info] ping({"tryCnts":1,"ips":[]}))"},
      {"s_ping", R"({"tryCnts":1,"ips":[]})", "", R"([info] s_ping({"tryCnts":1,"ips":[]}))"},
      {"write_ini", R"({"section":"s","key":"k","v":"v"})", ok, R"([info] write_ini({"section":"s","key":"k","v":"v"}))"},
      {"read_ini", R"({"section":"s","key":"k"})", R"({"code":0,"data":{"key":"k","val":"v"},"msg":""})",
       R"([info] read_ini({"section":"s","key":"k"}))"},
      {"get_sys_resolution_ratio", "", frame->get_sys_resolution_ratio(""), "[info] get_sys_resolution_ratio()"},
      {"write_log", "page line", ok, "[info] write_log(page line)"},
      {"bind_main_web", R"({"wnd_id":"main"})", ok, R"([info] bind_main_web({"wnd_id":"main"}))"},
      {"bind_staff_ticket", ticket_params, ok, "[info] bind_staff_ticket(" + logger::masked(ticket_params) + ")"},
      {"get_ban_words", "", api().get_ban_words(""), "[info] get_ban_words()"},
      {"take_msg_ring", "a", ok, "[info] take_msg_ring(a)"},
      {"take_msg_ringex", "b", ok, "[info] take_msg_ring(b)"},
      {"launch_svcset", "", "", "[info] launch_svcset()"},
      {"register_hotkeys", R"({"keys":"F9","oper":"o"})", reply(0, "", "okay", true),
       R"([info] register_hotkeys({"keys":"F9","oper":"o"}))"},
  };
  for (const auto& c : cases) {
    // Each row is checked for its answer and then for its entry line before the next row runs.
    EXPECT_EQ(page_calls(c.name, c.params), answered(c.answer)) << c.name;
    EXPECT_EQ(entry_line(), c.entry_line) << c.name;
  }
  // The bind_main_web row made "main" the main page.
  EXPECT_EQ(api().main_web_name(), "main");
  // Only write_log writes to the page log, and the text is written there without its call wrapper.
  EXPECT_EQ(log_file_lines(app_dir(), "web"), std::vector<std::string>{"[info] page line"});
  // No row in the table takes the quit path.
  EXPECT_TRUE(end_statuses.empty());
}

// Rows that report the machine as it is now: the handler's success reply.
TEST_F(js_api_test, machine_reports_answer_their_handlers_reply) {
  for (const std::string name : {"query_process", "query_system_info", "query_computer_info"}) {
    const auto answer = page_calls(name, "x");
    // A prefix check: rfind from position 0 only matches at the start, so each answer must begin
    // with the callback text of a code 0 reply.
    EXPECT_EQ(answer.rfind(R"(cb('{"code":0,"data":)", 0), 0u) << name << " " << answer;
    EXPECT_EQ(entry_line(), "[info] " + name + "(x)");
  }
}

// Puts `text` on the clipboard as CF_TEXT.
void put_on_clipboard(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // One extra byte holds the terminating NUL copied from c_str.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  // Once SetClipboardData succeeds, the clipboard owns the block, which is why it is not freed
  // here.
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
}

TEST_F(js_api_test, clipboard_text_is_answered_as_utf8_and_logged_masked) {
  // An empty clipboard answers "" and writes only the debug entry line.
  EXPECT_EQ(page_calls("get_clipboard_text", ""), answered(""));
  EXPECT_EQ(new_app_lines(), std::vector<std::string>{"[debug] get_clipboard_text()"});

  const std::string text = "收银 it's 4321";
  put_on_clipboard(text);
  EXPECT_EQ(page_calls("get_clipboard_text", "x"), answered(text));
  // The clipboard text itself is logged at info level, masked.
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[debug] get_clipboard_text(x)",
                                                       "[info] clipboard context [" + logger::masked(text) + "]."}));
}

// A page call over the 10 MiB a log file may grow to a day shows its first 4 KiB and its
// length, in the application log and in the page's own log: later lines still get in.
TEST_F(js_api_test, a_page_call_over_the_days_log_size_leaves_room_for_later_lines) {
  // One byte over 10 MiB, which is 10485761 bytes.
  const std::string huge(10 * 1024 * 1024 + 1, 'x');
  // The first 4096 bytes followed by the total length, in the form both logs are expected to use.
  const std::string shown = std::string(4096, 'x') + " ... (10485761 bytes)";
  const std::string written = answered(reply(0, "", ""));
  // The oversized text still gets the normal success reply.
  EXPECT_EQ(page_calls("take_msg_ring", huge), written);
  EXPECT_EQ(page_calls("write_log", huge), written);
  EXPECT_EQ(new_app_lines(),
            (std::vector<std::string>{"[info] take_msg_ring(" + shown + ")", "[info] write_log(" + shown + ")"}));
  EXPECT_EQ(page_calls("take_msg_ring", "x"), written);
  EXPECT_EQ(page_calls("write_log", "page line"), written);
  // After the oversized calls, ordinary calls still reach the application log in full.
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[info] take_msg_ring(x)", "[info] write_log(page line)"}));
  EXPECT_EQ(log_file_lines(app_dir(), "web"), (std::vector<std::string>{"[info] " + shown, "[info] page line"}));
}

TEST_F(js_api_test, shutdown_and_reboot_ask_the_power_commands) {
  EXPECT_EQ(page_calls("pc_shutdown", ""), answered(""));
  EXPECT_EQ(page_calls("pc_reboot", "x"), answered(""));
  // Shutdown and reboot run systemctl with --ignore-inhibitors, recorded here by the runner
  // installed in SetUp.
  const std::vector<std::vector<std::string>> expected = {{"systemctl", "--ignore-inhibitors", "poweroff"},
                                                          {"systemctl", "--ignore-inhibitors", "reboot"}};
  EXPECT_EQ(power_commands, expected);
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[info] pc_shutdown()", "[info] pc_reboot(x)"}));
}

TEST_F(js_api_test, process_names_are_read_as_utf8) {
  // Chinese characters test UTF-8 handling, and the pid keeps the name unique to this test run.
  const std::string name = "收银测试-" + std::to_string(getpid());
  std::filesystem::copy_file("/bin/sleep", app_dir() / name);
  // A copy of sleep running for 60 seconds, started under the new name.
  const auto started = sys_util::create_process(utf8_to_wstring((app_dir() / name).string()), L"60", false);
  ASSERT_TRUE(started.handle);
  EXPECT_EQ(page_calls("is_process_exist", name), answered("1"));
  EXPECT_EQ(page_calls("kill_progress", name), answered(""));
  // kill_progress answers before the process is gone, so the check polls until is_process_exist
  // reports 0.
  EXPECT_TRUE(test_support::wait_until([&] { return page_calls("is_process_exist", name) == answered("0"); }));
}

TEST_F(js_api_test, tray_blink_rows_reach_the_main_window) {
  EXPECT_EQ(page_calls("start_tray_twinkle", ""), answered(""));
  // The row sets the frame's blinking flag directly.
  EXPECT_TRUE(frame->m_bTwinkling);
  EXPECT_EQ(page_calls("close_tray_twinkle", "x"), answered(""));
  EXPECT_FALSE(frame->m_bTwinkling);
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[info] start_tray_twinkle()", "[info] close_tray_twinkle(x)"}));
}

TEST_F(js_api_test, closing_the_page_main_takes_the_quit_path) {
  // Closing any page other than main answers with the ordinary reply and does not quit.
  EXPECT_EQ(page_calls("close_pop_wnd", R"({"wnd_id":"other"})"), answered(reply(0, "", "")));
  EXPECT_TRUE(end_statuses.empty());
  // Closing main answers "" and ends the process with status 0, logging the quit line.
  EXPECT_EQ(page_calls("close_pop_wnd", R"({"wnd_id":"main"})"), answered(""));
  EXPECT_EQ(end_statuses, std::vector<int>{0});
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{R"([info] close_pop_wnd({"wnd_id":"other"}))",
                                                       R"([info] close_pop_wnd({"wnd_id":"main"}))",
                                                       "[info] main process quit"}));
}

TEST_F(js_api_test, launch_svcset_starts_the_settings_program_then_takes_the_quit_path) {
  // Placed in the test folder, two levels above the executable's folder a/b, where launch_svcset
  // looks for it.
  zorvik::testing::write_recording_program(folder.file("qysvcset64.exe"));
  EXPECT_EQ(page_calls("launch_svcset", ""), answered(""));
  // The settings program is started with -autorun, and then the console quits with status 0.
  EXPECT_EQ(zorvik::testing::wait_until_recorded(folder.file("qysvcset64.exe"), "-autorun"), "-autorun\n");
  EXPECT_EQ(end_statuses, std::vector<int>{0});
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[info] launch_svcset()", "[info] main process quit"}));
}

// Every row filed, called with text that is no JSON, no object, or members of the wrong type:
// each answers (none throws past its entry).
TEST_F(js_api_test, bad_input_always_gets_an_answer) {
  // Every filed row. A name missing from this list would go untested against bad input.
  const char* const rows[] = {
      "pop_wnd", "close_pop_wnd", "show_pop_wnd", "hide_pop_wnd", "show_minsized", "is_pop_wnd_show", "show_maxsized",
      "show_restore", "drag_wnd", "lock_screen", "unlock_screen", "spread_cfg_info", "to_browser", "to_browsers", "open_default_browser", "run_monitor", "run_process", "run_game",
      "create_desk_shortcut", "create_desk_image", "query_jf_netbar_info", "query_wsk_netbar_info", "query_index_url",
      "query_netbar_info", "kill_progress", "app_path", "read_cache_data", "write_cache_data", "clear_cache_data",
      "pc_shutdown", "pc_reboot", "query_hwinfo", "is_process_exist", "is_file_exist", "write_to_local",
      "read_from_local", "write_keylocal", "read_keylocal", "query_process_params", "ping", "s_ping", "read_ini",
      "write_ini", "get_sys_resolution_ratio", "write_log", "bind_main_web", "bind_staff_ticket", "get_ban_words",
      "take_msg_ring", "take_msg_ringex", "start_tray_twinkle", "close_tray_twinkle", "launch_svcset",
      "register_hotkeys", "get_clipboard_text"};
  // Empty text, text that is not JSON, an array, null, a plain string, and an object whose every
  // known member has the wrong type.
  const std::string inputs[] = {
      "", "not json", "[1,2]", "null", "\"text\"",
      R"({"wnd_id":[1],"content":{},"url":7,"path":[],"params":{},"gid":[],"lnk_file_dir":[],"image_file":[],)"
      R"("type":[],"value":{},"file_path":[],"key":1,"val":[],"section":{},"v":2,"tryCnts":"x","ips":"y",)"
      R"("id":{},"ticket":3,"keys":["F5"],"oper":{}})"};
  for (const char* row : rows) {
    // no_callback here would mean the row threw before answering.
    for (const auto& input : inputs) EXPECT_NE(page_calls(row, input), no_callback) << row << " " << input;
  }
}

// The printer rows: commits answer "" and write their refusals to the application log; accepted
// ones reach the print manager (on the fake spooler, with a renderer that records its loads).
struct printer_call_case {
  std::string name;
  std::string params;
  // Empty when the request is accepted, or when it is dropped without a log line, as happens with
  // "not json".
  std::string error_line;          // "" when accepted or silently dropped
  // {0, 0} marks a case with no render. Otherwise it is the width and height the renderer is
  // expected to get.
  std::pair<int, int> view{0, 0};  // the rendered view when accepted (a label's is fixed)
};

TEST_F(js_api_test, printer_rows_check_their_requests_and_hand_them_to_the_print_manager) {
  // A shared instance, so the test stops it and removes its renderer factory at the end.
  invoice_manager_t* const manager = invoice_manager_t::instance();
  print::fake_spooler spooler;
  print::fake_spooler::printer printer;
  printer.name = "P";
  spooler.add_printer(printer);
  spooler.set_default("P");
  auto renderer = std::make_shared<print_test::fake_renderer>();
  // Every render uses the same recording renderer, so its request list grows across cases.
  manager->set_renderer_factory([renderer] { return renderer; });
  const std::string receipt_params = R"({"name":"P","code":"<p/>","w":0,"h":0})";

  // Before the manager has started.
  EXPECT_EQ(page_calls("enumate_printers", ""), answered(reply(0, "", Json::Value(Json::arrayValue))));
  // Before start, a receipt is refused as "not started", while a label with w and h of 0 is
  // refused for its size.
  EXPECT_EQ(page_calls("printer_receipt_commit", receipt_params), answered(""));
  EXPECT_EQ(page_calls("printer_label_commit", receipt_params), answered(""));
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{
                                 "[info] enumate_printers()",
                                 "[info] printer_receipt_commit(" + receipt_params + ")",
                                 "[error] printer_receipt_commit print manager not started.",
                                 "[info] printer_label_commit(" + receipt_params + ")",
                                 "[error] printer_label_commit width or height wrong.",
                             }));

  manager->start();
  Json::Value listed(Json::arrayValue);
  listed[0]["name"] = "P";
  listed[0]["is_local"] = true;
  listed[0]["is_default"] = true;
  listed[0]["is_offline"] = false;
  // The single fake printer, listed as local, default and online.
  EXPECT_EQ(page_calls("enumate_printers", "x"), answered(reply(0, "", listed)));
  EXPECT_EQ(entry_line(), "[info] enumate_printers(x)");

  const std::string wrong_receipt = "[error] printer_receipt_commit width or height wrong.";
  const std::string wrong_label = "[error] printer_label_commit width or height wrong.";
  // The receipt cases pair w and h with a view of w+20 by h+40. For example, 8172 by 4056 gives
  // 8192 by 4096, while h 4058 would give 4098 and is refused. An empty name or code is reported
  // before an out-of-range w. The label case with w 40 and h 30 renders at 340 by 260.
  const printer_call_case cases[] = {
      {"printer_receipt_commit", receipt_params, "", {20, 40}},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":-20,"h":0})", wrong_receipt},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":-19,"h":10,"addon":"a"})", "", {1, 50}},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":2147483647,"h":0})", wrong_receipt},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":556,"h":39960})", wrong_receipt},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":8172,"h":4058})", wrong_receipt},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":8172,"h":4056})", "", {8192, 4096}},
      {"printer_receipt_commit", R"({"name":"P","code":"","w":-100})",
       "[error] printer_receipt_commit name or code empty."},
      {"printer_receipt_commit", R"({"name":"","code":"<p/>"})", "[error] printer_receipt_commit name or code empty."},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","w":"10"})",
       "[error] printer_receipt_commit parse param failed."},
      {"printer_receipt_commit", R"({"name":"P","code":"<p/>","addon":7})",
       "[error] printer_receipt_commit parse param failed."},
      {"printer_receipt_commit", "[1]", "[error] printer_receipt_commit parse param failed."},
      {"printer_receipt_commit", "not json", ""},
      {"printer_label_commit", R"({"name":"P","code":"<p/>","w":40,"h":30})", "", {340, 260}},
      {"printer_label_commit", R"({"name":"P","code":"<p/>","w":214748365,"h":30})", wrong_label},
      {"printer_label_commit", R"({"name":"P","code":"<p/>","w":40,"h":-1})", wrong_label},
      {"printer_label_commit", R"({"name":"P","code":""})", "[error] printer_label_commit name or code empty."},
      {"printer_label_commit", R"({"name":"P","code":"<p/>","h":[30]})",
       "[error] printer_label_commit parse param failed."},
  };
  std::size_t renders = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.params);
    // Every commit answers "", whether accepted or refused.
    EXPECT_EQ(page_calls(c.name, c.params), answered(""));
    std::vector<std::string> expected{"[info] " + c.name + "(" + c.params + ")"};
    if (!c.error_line.empty()) expected.push_back(c.error_line);
    EXPECT_EQ(new_app_lines(), expected);
    // Refused or dropped cases send no render request.
    if (c.view.first == 0) continue;
    ++renders;
    // Pumps the GUI thread until this case's render request has arrived.
    ASSERT_TRUE(pump_until([&] { return renderer->requests().size() == renders; }));
    const auto request = renderer->requests().back();
    EXPECT_EQ(std::make_pair(request.width, request.height), c.view);
    // Answers the recorded render with a failure code before the next case runs.
    renderer->fail(request.render_id, -3);
  }
  manager->stop();
  // Removes the factory so this test's renderer is not kept in the shared manager.
  manager->set_renderer_factory(nullptr);
}

}  // namespace

// olvane's page-call table, called as a page calls it: through the shell's bridge on the fake
// engine, with the main window on a headless GUI thread.
#include <unistd.h>

#include <algorithm>

#include "app_olvane/js_api.h"
#include "app_olvane/tests/olvane_page_fixture.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/wait_until.h"

namespace {

using olvane_testing::olvane_page_test;
using zorvik::testing::recorded_arguments;
using zorvik::testing::write_recording_program;

// The plain success reply several rows give. Like every other expected answer below, it is
// compared only after answered() has wrapped it.
const std::string okay = R"({"code":0,"data":"","msg":""})";

// The rows olvane files, in the order they are filed: every name once.
const std::vector<std::string> row_names = {
    "pop_wnd", "pop_shadow_wnd", "close_pop_wnd", "close_pop_osr_wnd", "show_pop_wnd", "hide_pop_wnd",
    "show_minsized", "is_show_minsized", "show_maxsized", "show_restore", "drag_wnd", "spread_cfg_info",
    "to_browser", "to_browsers", "open_default_browser", "run_monitor", "run_process", "run_game",
    "launch_game", "create_desk_shortcut", "create_desk_image", "query_process", "query_system_info",
    "query_jf_netbar_info", "query_wsk_netbar_info", "query_index_url", "query_netbar_info", "kill_progress",
    "app_path", "query_computer_info", "read_cache_data", "write_cache_data", "clear_cache_data", "lock_screen",
    "unlock_screen", "pc_shutdown", "pc_reboot", "query_hwinfo", "is_process_exist", "is_file_exist",
    "write_to_local", "read_from_local", "write_keylocal", "read_keylocal", "query_process_params", "ping",
    "s_ping", "read_ini", "write_ini", "get_sys_resolution_ratio", "write_log", "bind_main_web",
    "bind_zorvik_user", "pendant_set", "charge_encrypt", "charge_decrypt", "charge_valid", "get_ban_words",
    "forbid_desktop_change", "allow_desktop_change", "detect_auto_cond", "detect_auto_login", "turn_tray_on",
    "turn_tray_off", "register_hotkeys", "register_down_and_up_hotkeys", "chadapter_restart", "qqwb_valid",
    "start_sound_record", "stop_sound_record", "download_materials"};

// Adds nothing of its own: every test below works through olvane_page_test's folder, app, api(),
// frame and page-call helpers.
class js_api_test : public olvane_page_test {};

TEST_F(js_api_test, the_rows_are_filed_once_each_in_order) {
  std::vector<std::string> names;
  // The names are gathered in table order, so a row that is missing, filed twice or moved fails
  // the comparison with row_names as a whole.
  for (const auto& entry : olvane_page_table(*app)) names.push_back(entry.name);
  EXPECT_EQ(names, row_names);
}

// A row called with its parameters: the exact answer, and the entry line ("[level] text") as
// the first line it writes.
struct row_case {
  // The row called through the bridge.
  std::string name;
  // The text handed to the row as the page's argument, passed as it stands.
  std::string params;
  // The expected reply before answered() wraps it; an empty string where the row answers with no
  // text.
  std::string answer;
  // The first new line of the application log after the call. Some rows log a name other than
  // their own: spread_cfg_info logs spread_ids, pendant_set logs pendant_create and turn_tray_on
  // logs turn_tray_online.
  std::string entry_line;
};

// The cases share state in order: cache, keylocal and ini values written by one case are read back
// by later ones. The programs the rows start are checked once the loop has run.
TEST_F(js_api_test, each_row_answers_and_writes_its_entry_line) {
  // A recording program at bin/xdg-open. After the loop, its recorded arguments show the URL that
  // launch_game opened.
  write_recording_program(folder.file("bin/xdg-open"));
  // A launcher with a non-ASCII name. run_process starts it with params {"ver":1}, and
  // query_process_params later returns those params as JSON data for the same name.
  write_recording_program(app_dir() / "tools/启动器");
  // With one file inside "dir", is_file_exist on "dir" answers okay, while "dir/none" answers code
  // -1 with "not exist".
  folder.write_file("dir/file", "");
  const std::string launcher = (app_dir() / "tools/启动器").string();
  // The params member is a JSON string that itself holds JSON, so its quotes are escaped inside
  // the outer object.
  const std::string run_launcher = R"({"path":")" + launcher + R"(","params":"{\"ver\":1}"})";
  // Both is_file_exist inputs are built from the folder's real paths, so they match whatever
  // temporary root the fixture uses.
  const std::string folder_exists = R"({"file_path":")" + folder.file("dir").string() + R"("})";
  const std::string no_such_file = R"({"file_path":")" + folder.file("dir/none").string() + R"("})";
  // In order: later rows read what earlier ones wrote.
  const row_case cases[] = {
      {"spread_cfg_info", "cfg-1", "", "[info] spread_ids(cfg-1)"},
      {"open_default_browser", R"({"url":1})", api().open_default_browser(R"({"url":1})"),
       R"([info] open_default_browser({"url":1}))"},
      {"run_monitor", "[]", api().run_monitor("[]"), "[info] run_monitor([])"},
      {"run_process", run_launcher, okay, "[debug] run_process(" + run_launcher + ")"},
      {"run_game", R"({"xygt":"1"})", okay, R"([debug] run_game({"xygt":"1"}))"},
      {"launch_game", R"({"game_id":"1234"})", okay, R"([debug] launch_game({"game_id":"1234"}))"},
      {"query_jf_netbar_info", "", R"({"code":0,"data":{"id":"","netbar_name":""},"msg":""})",
       "[debug] query_jf_netbar_info()"},
      {"query_wsk_netbar_info", "x", R"({"code":0,"data":{"agid":"","id":"","netbar_name":""},"msg":""})",
       "[debug] query_wsk_netbar_info(x)"},
      {"query_index_url", "", frame->index_url(), "[debug] query_index_url()"},
      {"query_netbar_info", "", api().query_netbar_info(""), "[debug] query_netbar_info()"},
      {"kill_progress", "", "", "[debug] kill_progress()"},
      {"app_path", "", api().app_path(""), "[debug] app_path()"},
      {"write_cache_data", R"({"type":"t","value":"it's"})", "", R"([debug] write_cache_data({"type":"t","value":"it's"}))"},
      {"write_cache_data", R"({"type":[],"value":1})", "", R"([debug] write_cache_data({"type":[],"value":1}))"},
      {"read_cache_data", "t", R"({"code":0,"data":["it's"],"msg":""})", "[debug] read_cache_data(t)"},
      {"clear_cache_data", "t", "", "[debug] clear_cache_data(t)"},
      {"read_cache_data", "t", R"({"code":0,"data":null,"msg":""})", "[debug] read_cache_data(t)"},
      {"query_hwinfo", "x", "", "[debug] query_hwinfo(x)"},
      {"is_process_exist", "", "0", "[debug] [interface=is_process_exist][params=]"},
      {"is_file_exist", folder_exists, okay, "[debug] is_file_exist(" + folder_exists + ")"},
      {"is_file_exist", no_such_file, R"({"code":-1,"data":"not exist","msg":""})",
       "[debug] is_file_exist(" + no_such_file + ")"},
      {"write_keylocal", R"({"key":"seat","val":"A7"})", okay, R"([debug] write_keylocal({"key":"seat","val":"A7"}))"},
      {"read_keylocal", R"({"key":"seat"})", R"({"code":0,"data":{"key":"seat","val":"A7"},"msg":""})",
       R"([debug] read_keylocal({"key":"seat"}))"},
      {"read_keylocal", R"({"key":"never"})", R"({"code":0,"data":{"key":"never","val":""},"msg":""})",
       R"([debug] read_keylocal({"key":"never"}))"},
      {"query_process_params", "启动器", R"({"code":0,"data":{"ver":1},"msg":""})", "[debug] query_process_params(启动器)"},
      {"query_process_params", "other", R"({"code":-1,"data":"","msg":""})", "[debug] query_process_params(other)"},
      {"ping", R"({"tryCnts":1,"ips":[]})", "", R"([debug] ping({"tryCnts":1,"ips":[]}))"},
      {"s_ping", R"({"tryCnts":1,"ips":[]})", "", R"([debug] s_ping({"tryCnts":1,"ips":[]}))"},
      {"write_ini", R"({"section":"s","key":"k","v":"网吧"})", okay, R"([debug] write_ini({"section":"s","key":"k","v":"网吧"}))"},
      {"read_ini", R"({"section":"s","key":"k"})", R"({"code":0,"data":{"key":"k","val":"网吧"},"msg":""})",
       R"([debug] read_ini({"section":"s","key":"k"}))"},
      {"get_sys_resolution_ratio", "", frame->get_sys_resolution_ratio(""), "[debug] get_sys_resolution_ratio()"},
      {"write_log", "page line", okay, "[debug] write_log(page line)"},
      {"bind_main_web", R"({"wnd_id":"main"})", okay, R"([debug] bind_main_web({"wnd_id":"main"}))"},
      {"bind_zorvik_user", R"({"user_id":"10086"})", okay, R"([debug] bind_zorvik_user({"user_id":"10086"}))"},
      {"bind_zorvik_user", R"({"user_id":10086})",
       R"({"code":-1,"data":"Type is not convertible to string","msg":"bind_zorvik_user failed"})",
       R"([debug] bind_zorvik_user({"user_id":10086}))"},
      {"pendant_set", R"({"pendant":[]})", okay, R"([info] pendant_create({"pendant":[]}))"},
      {"charge_encrypt", R"({"host":"h","sn":"1","som":5})", R"({"code":-1,"data":"","msg":"key fact error."})",
       R"([info] charge_encrypt({"host":"h","sn":"1","som":5}))"},
      {"charge_decrypt", R"({"data":"AAAA"})", R"({"code":-1,"data":"","msg":"key fact error."})",
       R"([debug] charge_decrypt({"data":"AAAA"}))"},
      {"charge_valid", "", R"({"code":-1,"data":"","msg":"reg not found."})", "[debug] charge_valid()"},
      {"get_ban_words", "", api().get_ban_words(""), "[debug] get_ban_words()"},
      {"forbid_desktop_change", "", R"({"code":0,"data":"\"okay\"","msg":""})", "[debug] forbid_wallpaper()"},
      {"allow_desktop_change", "x", R"({"code":0,"data":"\"okay\"","msg":""})", "[debug] allow_desktop_change(x)"},
      {"qqwb_valid", "", R"({"code":-1,"data":"","msg":"qqwb env not exist"})", "[debug] qqwb_valid()"},
      {"detect_auto_cond", "x", R"({"code":-1,"data":{"qq":0,"steam":0,"wsk":0},"msg":""})",
       "[debug] detect_auto_cond(x)"},
      {"detect_auto_login", "", R"({"code":-1,"data":{"qq":[],"steam":[],"wsk":[]},"msg":""})",
       "[debug] detect_auto_login()"},
      {"turn_tray_on", "", "", "[debug] turn_tray_online()"},
      {"turn_tray_off", "x", "", "[debug] turn_tray_offline(x)"},
      {"register_hotkeys", R"({"keys":"ctrl+alt+q","oper":"q"})", R"({"code":0,"data":"\"okay\"","msg":""})",
       R"([info] register_hotkeys({"keys":"ctrl+alt+q","oper":"q"}))"},
      {"register_down_and_up_hotkeys", R"({"keys":"ctrl+f2","oper":"a,b"})", R"({"code":0,"data":"\"okay\"","msg":""})",
       R"([info] register_down_and_up_hotkeys({"keys":"ctrl+f2","oper":"a,b"}))"},
  };
  // Each case checks two things: the exact reply, and the first of the lines new_app_lines reports
  // after the call. The row name is streamed so a failure names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(page_calls(c.name, c.params), answered(c.answer)) << c.name;
    EXPECT_EQ(new_app_lines().front(), c.entry_line) << c.name;
  }
  EXPECT_EQ(recorded_arguments(folder.file("bin/xdg-open"), std::chrono::seconds(10)), "trn://gid=1234&runtype=2\n");
  // The window name comes from bind_main_web's wnd_id member.
  EXPECT_EQ(api().main_web_name(), "main");
  // Only the string user_id was bound. The numeric 10086 case answered code -1 "Type is not
  // convertible to string" and left the earlier value.
  EXPECT_EQ(api().bound_user(), "10086");
  // write_log puts the page's text into the "web" log at info level; the application log carries
  // only its debug entry line.
  EXPECT_EQ(log_lines("web"), std::vector<std::string>{"[info] page line"});
  // Posted messages reach program_messages only once pumped. turn_tray_on then turn_tray_off
  // arrive as WM_TRAY_STATUS with 1, then 0.
  win::pump_messages();
  EXPECT_EQ(program_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_TRAY_STATUS, 1}, {WM_TRAY_STATUS, 0}}));
}

// Rows that report the machine as it is now: the handler's success reply.
TEST_F(js_api_test, machine_reports_answer_their_handlers_reply) {
  // These answers depend on the running machine, so only their start is checked.
  for (const std::string name : {"query_process", "query_system_info", "query_computer_info"}) {
    const auto answer = page_calls(name, "x");
    // rfind from position 0 returns 0 only when the reply begins with the callback and a code-0
    // object; anything else gives npos or another offset.
    EXPECT_EQ(answer.rfind(R"(cb('{"code":0,"data":)", 0), 0u) << name << " " << answer;
    EXPECT_EQ(new_app_lines().front(), "[debug] " + name + "(x)");
  }
}

TEST_F(js_api_test, desktop_rows_write_the_entry_and_set_the_wallpaper) {
  Json::Value shortcut(Json::objectValue);
  shortcut["lnk_file_dir"] = folder.path().string();
  shortcut["lnk_file_name"] = "game.lnk";
  shortcut["exc_file_path"] = "/opt/games/game";
  shortcut["exc_file_dir"] = "/opt/games";
  shortcut["exc_params"] = "12";
  const std::string params = zorvik::write_compact_json(shortcut);
  // The reply is checked as given. The shortcut's effect is checked separately, in the written
  // file.
  EXPECT_EQ(page_calls("create_desk_shortcut", params), answered(R"({"code":0,"data":"\"fail\"","msg":"fail"})"));
  EXPECT_EQ(new_app_lines().front(), "[info] create_desk_shortcut(" + params + ")");
  // game.lnk yields game.desktop in lnk_file_dir. Its Exec line quotes the program, a literal
  // "command" and exc_params.
  EXPECT_NE(folder.read_file("game.desktop").find("Exec=\"/opt/games/game\" \"command\" \"12\"\n"), std::string::npos)
      << folder.read_file("game.desktop");

  folder.write_file("pics/sea.jpg", "jpg");
  // Options 0, 1 and 5 map to the gsettings picture-options values centered, wallpaper and
  // stretched.
  for (const auto& [option, style] : {std::pair{0, "centered"}, std::pair{1, "wallpaper"}, std::pair{5, "stretched"}}) {
    // The previous pass's argument file is removed and the program rewritten, so each pass reads
    // only its own gsettings call.
    std::filesystem::remove(folder.file("bin/gsettings.args"));
    write_recording_program(folder.file("bin/gsettings"));
    const std::string image =
        R"({"image_file":")" + folder.file("pics/sea.jpg").string() + R"(","option":)" + std::to_string(option) + "}";
    EXPECT_EQ(page_calls("create_desk_image", image), answered(okay)) << option;
    EXPECT_EQ(new_app_lines().front(), "[debug] create_desk_image(" + image + ")");
    EXPECT_NE(recorded_arguments(folder.file("bin/gsettings")).find(std::string("picture-options\n") + style + "\n"),
              std::string::npos)
        << option;
  }
}

TEST_F(js_api_test, the_local_text_round_trips_whole_and_a_failed_write_keeps_the_old_one) {
  // 6 MiB, which is 6291456 bytes, well past any small buffer.
  std::string big(6 << 20, 'x');
  // Every 4099th byte takes one of the literal's first five bytes by i % 5: a quote, a backslash,
  // a double quote, a newline, or the first UTF-8 byte of 网. For example, i = 0 gives the quote
  // and i = 4099 gives that lead byte.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = "'\\\"\n网"[i % 5];
  EXPECT_EQ(page_calls("write_to_local", big), answered(""));
  EXPECT_EQ(page_calls("read_from_local", ""), answered(big));

  {
    // For this scope, files may grow to only one byte. The write of "new" fails, yet the page
    // still gets the empty answer.
    const test_support::file_size_limit full_disk(1);
    EXPECT_EQ(page_calls("write_to_local", "new"), answered(""));
  }
  // The failed write left the 6 MiB text whole.
  EXPECT_EQ(page_calls("read_from_local", ""), answered(big));

  // An empty write is a real write: it replaces the stored text rather than being ignored.
  EXPECT_EQ(page_calls("write_to_local", ""), answered(""));
  EXPECT_EQ(page_calls("read_from_local", ""), answered(""));
}

// The disk under "config" fills up (a small tmpfs): the page gets the empty text as before,
// the old text stays, and the log records the loss.
TEST_F(js_api_test, a_local_text_lost_on_a_full_disk_is_logged_as_an_error) {
  // A 64 KiB tmpfs over "config". Without the rights to mount it, the test is skipped with the
  // reason the helper gives.
  test_support::small_tmpfs disk(app_dir() / "config", 64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "the full disk " << test_support::small_tmpfs::why_not;
  EXPECT_EQ(page_calls("write_to_local", "kept"), answered(""));
  // Drops the lines logged so far, so the next read holds only what the oversized write logs.
  new_app_lines();
  // 1 << 20 is 1048576 bytes, more than the 64 KiB disk can take. That figure appears in the
  // expected error line.
  EXPECT_EQ(page_calls("write_to_local", std::string(1 << 20, 'x')), answered(""));
  EXPECT_EQ(page_calls("read_from_local", ""), answered("kept"));
  const auto lines = new_app_lines();
  // The error names the byte count and the full path of local.data under config.
  const std::string lost =
      "[error] write_to_local failed, 1048576 bytes not saved to " + (app_dir() / "config/local.data").string();
  EXPECT_NE(std::find(lines.begin(), lines.end(), lost), lines.end()) << ::testing::PrintToString(lines);
}

// A page call over the 10 MiB a log file may grow to a day shows its first 4 KiB and its
// length, in the application log and in the page's own log: later lines still get in.
TEST_F(js_api_test, a_page_call_over_the_days_log_size_leaves_room_for_later_lines) {
  // 10 MiB plus one byte, which is 10485761: just over the day's limit.
  const std::string huge(10 * 1024 * 1024 + 1, 'x');
  // The logged form keeps the first 4096 characters and appends the full length in bytes.
  const std::string shown = std::string(4096, 'x') + " ... (10485761 bytes)";
  EXPECT_EQ(page_calls("spread_cfg_info", huge), answered(""));
  EXPECT_EQ(page_calls("write_log", huge), answered(okay));
  EXPECT_EQ(new_app_lines(),
            (std::vector<std::string>{"[info] spread_ids(" + shown + ")", "[debug] write_log(" + shown + ")"}));
  // Short calls after the huge ones still log whole, so the huge call did not use up the day's
  // room.
  EXPECT_EQ(page_calls("spread_cfg_info", "cfg-1"), answered(""));
  EXPECT_EQ(page_calls("write_log", "page line"), answered(okay));
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[info] spread_ids(cfg-1)", "[debug] write_log(page line)"}));
  // The page's own log gets the same shortened form, followed by the later line unchanged.
  EXPECT_EQ(log_lines("web"), (std::vector<std::string>{"[info] " + shown, "[info] page line"}));
}

TEST_F(js_api_test, shutdown_and_reboot_ask_the_power_commands) {
  EXPECT_EQ(page_calls("pc_shutdown", ""), answered(""));
  EXPECT_EQ(page_calls("pc_reboot", "x"), answered(""));
  // Both power commands go through systemctl with --ignore-inhibitors. The fixture collects them
  // in power_commands instead of running them.
  const std::vector<std::vector<std::string>> expected = {{"systemctl", "--ignore-inhibitors", "poweroff"},
                                                          {"systemctl", "--ignore-inhibitors", "reboot"}};
  EXPECT_EQ(power_commands, expected);
  EXPECT_EQ(new_app_lines(), (std::vector<std::string>{"[debug] pc_shutdown()", "[debug] pc_reboot(x)"}));
}

// The executable file name of this test process.
std::string own_exe_name() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

TEST_F(js_api_test, process_rows_match_utf8_names_exactly_and_spare_this_process) {
  // A non-ASCII name made unique by this process's id.
  const std::string name = "网吧Helper-" + std::to_string(getpid());
  std::filesystem::copy_file("/bin/sleep", folder.file(name));
  ASSERT_TRUE(sys_util::create_process(utf8_to_wstring(folder.file(name).string()), L"60", false).handle);
  // Starting the copy of sleep takes time, so the check is repeated until the row answers "1".
  ASSERT_TRUE(test_support::wait_until([&] { return page_calls("is_process_exist", name) == answered("1"); }));
  std::string other_case = name;
  // other_case differs from name only in letter case.
  std::transform(other_case.begin(), other_case.end(), other_case.begin(), ::tolower);
  EXPECT_EQ(page_calls("is_process_exist", other_case), answered("0"));
  // A name in another case must match nothing: the next check still finds the process.
  EXPECT_EQ(page_calls("kill_progress", other_case), answered(""));
  EXPECT_EQ(page_calls("is_process_exist", name), answered("1")) << "another case kills nothing";
  EXPECT_EQ(page_calls("kill_progress", name), answered(""));
  // The kill may take effect after the reply, so the check waits until the process is gone.
  EXPECT_TRUE(test_support::wait_until([&] { return page_calls("is_process_exist", name) == answered("0"); }));

  // A helper under this program's own name ends; this process goes on.
  std::filesystem::create_directories(folder.file("copy"));
  // A second copy of sleep takes this test's executable name, so kill_progress with that name
  // finds two processes: the copy and the test itself.
  std::filesystem::copy_file("/bin/sleep", folder.file("copy/" + own_exe_name()));
  const auto copy = sys_util::create_process(utf8_to_wstring(folder.file("copy/" + own_exe_name()).string()), L"60", false);
  ASSERT_TRUE(copy.handle);
  // Waits until the process list shows the copy's id under the test's own name, so the kill cannot
  // run before the copy is visible.
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto processes = win::list_processes();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const win::process_entry& p) { return p.id == copy.id && p.exe_file == own_exe_name(); });
  }));
  EXPECT_EQ(page_calls("kill_progress", own_exe_name()), answered(""));
  // The copy ended, and this process is still running to check it.
  EXPECT_TRUE(copy.handle->wait(10000));
}

TEST_F(js_api_test, chadapter_restart_starts_the_program_again_and_takes_the_quit_path) {
  // The recording program also writes its working folder to olvane.pwd next to itself.
  write_recording_program(app_dir() / "olvane", 0, "pwd > \"$0.pwd\"\n");
  // The restart row starts the program under this name in app_dir.
  api().set_exe_name(L"olvane");
  page_calls("chadapter_restart", "x");
  EXPECT_EQ(new_app_lines().front(), "[info] chadapter_restart(x)");
  // The program is started again with the single argument "restart".
  EXPECT_EQ(recorded_arguments(app_dir() / "olvane", std::chrono::seconds(10)), "restart\n");
  std::ifstream pwd(app_dir() / "olvane.pwd");
  std::string working_folder;
  std::getline(pwd, working_folder);
  // canonical resolves any links in app_dir, so the comparison holds whatever path the fixture
  // chose.
  EXPECT_EQ(std::filesystem::path(working_folder), std::filesystem::canonical(app_dir()));
  // The restart ends with WM_QUIT_MAIN_PROCESS posted to the main window.
  EXPECT_EQ(program_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_QUIT_MAIN_PROCESS, 0}}));
}

// Every row (but the restart) called with text that is no JSON, no object, or members of the
// wrong type: each answers, none throws past its entry.
TEST_F(js_api_test, bad_input_always_gets_an_answer) {
  // The inputs are: empty text, text that is not JSON, an array, null, a string, a cut-off object,
  // and one object that gives every member name the rows read a value of the wrong type.
  const std::string inputs[] = {
      "", "not json", "[1,2]", "null", "\"text\"", "{\"a\":",
      R"({"url":7,"path":[],"params":{},"is_restart":"yes","gid":[],"game_id":5,"lnk_file_dir":[],"image_file":[],)"
      R"("option":"x","type":[],"value":{},"file_path":[],"key":1,"val":[],"section":{},"k":2,"v":2,)"
      R"("tryCnts":"x","ips":"y","wnd_id":[1],"user_id":{},"pendant":{},"host":1,"sn":[],"som":"x","data":3})"};
  for (const auto& row : row_names) {
    // Skipped because it starts the program again and posts the quit message.
    if (row == "chadapter_restart") continue;
    // no_callback is the page's result when a row gives no answer; every row and input must give
    // something else.
    for (const auto& input : inputs) EXPECT_NE(page_calls(row, input), no_callback) << row << " " << input;
  }
}

class js_api_quiet_log_test : public olvane_page_test {
 protected:
  // Log level "0", under which the debug-level entry lines of other rows are left out.
  std::string log_level() override { return "0"; }
};

TEST_F(js_api_quiet_log_test, debug_entry_lines_need_the_log_level_on) {
  page_calls("query_hwinfo", "a");
  page_calls("spread_cfg_info", "b");
  // query_hwinfo logs its entry line at debug and is dropped; spread_cfg_info logs at info and
  // still appears.
  EXPECT_EQ(new_app_lines(), std::vector<std::string>{"[info] spread_ids(b)"});
}

}  // namespace

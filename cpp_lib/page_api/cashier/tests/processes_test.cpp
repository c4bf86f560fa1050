// Processes and games, on real processes.
#include <filesystem>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/monitor_channel.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/shell.h"

namespace zorvik::testing {
namespace {

// Upper bound for waiting until a started copy has recorded its arguments; real process start-up
// can be slow.
constexpr auto patience = std::chrono::seconds(10);

// Runs real copies of the recording test program, with a prepended PATH folder for fake helpers
// and the registry redirected into the temporary app folder; every copy made through program() is
// killed by name in TearDown.
class processes_test : public page_api_test {
 protected:
  void SetUp() override {
    // Helpers written to app_dir/bin, such as the fake xdg-open opener below, are found before the
    // system's own.
    prepend_to_path(app_dir.file("bin"));
    // Registry reads and writes go to files under app_dir, so register_game_folder never touches
    // the machine's registry; TearDown switches back with nullopt.
    win::registry::set_store_dir(app_dir.file("registry"));
  }
  void TearDown() override {
    // Killing by name reaches only these copies, because each name carries this test process's id.
    for (const auto& name : started_names) sys_util::kill_process_by_name(utf8_to_wstring(name));
    win::registry::set_store_dir(std::nullopt);
  }

  // A copy of the test program under a name unique to this test process.
  std::filesystem::path program(const std::string& stem, const std::string& folder = "programs") {
    // Example: stem plain in process 4242 gives plain-4242.
    const std::string name = stem + "-" + std::to_string(::getpid());
    const auto path = app_dir.file(folder + "/" + name);
    std::filesystem::create_directories(path.parent_path());
    // copy_file with default options throws if the target exists, so each stem and folder pair can
    // be used once per test.
    std::filesystem::copy_file(ZORVIK_PAGE_API_TEST_PROGRAM, path);
    // Recorded as soon as the copy exists, so TearDown kills it even when the test stops midway.
    started_names.push_back(name);
    return path;
  }
  // Wraps text as a quoted, escaped JSON string so paths with backslashes or quotes stay valid
  // inside a request.
  static std::string json_text(const std::string& text) { return write_compact_json(Json::Value(text)); }
  std::string run_process(const std::filesystem::path& path, const std::string& params, const char* restart = nullptr) {
    std::string request = R"({"path":)" + json_text(path.string()) + R"(,"params":)" + json_text(params);
    // restart is spliced in as raw JSON, so a caller passes quotes itself to send a string rather
    // than a boolean.
    if (restart) request += std::string(R"(,"is_restart":)") + restart;
    return api().run_process(request + "}");
  }
  static bool running(const std::filesystem::path& path) {
    // Matches by file name only, so any process of that name counts, not just one started from
    // this path.
    return sys_util::is_process_running(utf8_to_wstring(path.filename().string()));
  }

  std::vector<std::string> started_names;
  path_guard_t path_guard;
};

TEST_F(processes_test, run_process_starts_the_program_and_keeps_its_parameters) {
  const auto path = program("plain");
  EXPECT_EQ(run_process(path, R"(one {"a":"1"})"), R"({"code":0,"data":"","msg":""})");
  // Without "ver" the text is one Windows command line: its quotes are consumed.
  EXPECT_EQ(recorded_arguments(path, patience), "one\n{a:1}\n--\n");
  // The text is stored, yet the query answers -1 because it is not JSON, unlike the versioned case
  // below.
  EXPECT_EQ(api().query_process_params(path.filename().string()), R"({"code":-1,"data":"","msg":""})");
  EXPECT_EQ(state().process_params.find(path.filename().string()), R"(one {"a":"1"})");
}

TEST_F(processes_test, run_process_protects_quotes_of_versioned_parameters) {
  const auto path = program("versioned");
  EXPECT_EQ(run_process(path, R"({"ver":"5.3","n":"网"})"), R"({"code":0,"data":"","msg":""})");
  // With ver the whole JSON text reaches the program as a single argument with its quotes intact.
  EXPECT_EQ(recorded_arguments(path, patience), "{\"ver\":\"5.3\",\"n\":\"网\"}\n--\n");
  // The parameters are logged as given and as the program gets them, both UTF-8.
  const std::string params = R"({"ver":"5.3","n":"网"})";
  EXPECT_TRUE(log.has(logger::level_t::debug, "before transfer:" + params));
  EXPECT_TRUE(log.has(logger::level_t::debug, "after transfer:" + params));
  // The stored parameters parse as JSON, so the query returns them as an object with members in
  // sorted order.
  EXPECT_EQ(api().query_process_params(path.filename().string()),
            R"({"code":0,"data":{"n":"网","ver":"5.3"},"msg":""})");
}

TEST_F(processes_test, run_process_leaves_a_running_program_alone_unless_restart) {
  const auto path = program("stay-a");
  ASSERT_EQ(run_process(path, "first"), R"({"code":0,"data":"","msg":""})");
  ASSERT_EQ(recorded_arguments(path, patience), "first\n--\n");
  // Process ids of the first start, compared after the restart to show that a new process replaced
  // it.
  const auto first_ids = sys_util::find_process_ids(utf8_to_wstring(path.filename().string()));
  ASSERT_EQ(first_ids.size(), 1u);

  // A second call while the copy runs answers success but neither starts it again nor replaces the
  // stored parameters.
  EXPECT_EQ(run_process(path, "second"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(state().process_params.find(path.filename().string()), "first");

  // The text "false" is a non-empty string: it counts as a restart.
  EXPECT_EQ(run_process(path, "third", R"("false")"), R"({"code":0,"data":"","msg":""})");
  // The record file keeps the first run, so after the restart both runs appear, each closed by --.
  EXPECT_EQ(wait_until_recorded(path, "third"), "first\n--\nthird\n--\n");
  const auto ids = sys_util::find_process_ids(utf8_to_wstring(path.filename().string()));
  ASSERT_EQ(ids.size(), 1u);
  // Exactly one process of that name remains and its id differs: the old one ended before the new
  // one started.
  EXPECT_NE(ids[0], first_ids[0]);
  EXPECT_EQ(state().process_params.find(path.filename().string()), "third");
}

TEST_F(processes_test, run_process_failures) {
  const std::string missing = app_dir.file("nothing-here").string();
  // A missing program answers fail in data, and msg is the failing function's name followed
  // directly by the parameters; nothing is stored.
  EXPECT_EQ(run_process(missing, "x"), R"({"code":-1,"data":"fail","msg":"zorvik::base_api_t::impl::run_processx"})");
  EXPECT_FALSE(state().process_params.find("nothing-here"));
  // Requests that are not an object with a string path fail earlier, with empty data and the outer
  // function name followed by the raw request.
  EXPECT_EQ(api().run_process("nope"), R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_processnope"})");
  EXPECT_EQ(api().run_process(R"({"path":1})"), R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_process{\"path\":1}"})");
  EXPECT_EQ(api().run_process("[]"), R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_process[]"})");
}

TEST_F(processes_test, run_monitor_pushes_the_second_word_and_starts_hidden) {
  const auto path = program("monitor");
  const std::string request = R"({"path":)" + json_text(path.string()) + R"(,"params":"a b c"})";
  // Code 0 means the program started; the quoted fail in data comes from the push that found no
  // monitor window.
  EXPECT_EQ(api().run_monitor(request), R"({"code":0,"data":"\"fail\"","msg":""})");
  EXPECT_EQ(recorded_arguments(path, patience), "a\nb\nc\n--\n");
  // No monitor window: the text waits for the re-send.
  EXPECT_EQ(state().pending_msgs.find(monitor_push_id), "b");
  // The second word is also kept in spread_cfg under monitor_store_id.
  EXPECT_EQ(state().spread_cfg.find(monitor_store_id), "b");
  EXPECT_TRUE(log.has(logger::level_t::error, "send to tarnmon fail![msg=b]"));
  EXPECT_TRUE(log.has(logger::level_t::debug, "before transfer:a b c"));
  EXPECT_TRUE(log.has(logger::level_t::debug, "after transfer:a b c"));

  const std::string single = R"({"path":)" + json_text(path.string()) + R"(,"params":"one"})";
  api().run_monitor(single);
  // A single word has no second word, and the stored value becomes 0.
  EXPECT_EQ(state().spread_cfg.find(monitor_store_id), "0");
}

TEST_F(processes_test, run_monitor_keeps_a_running_tarnmon2) {
  // The copy is placed under a folder named tarnmon2.exe instead of the default programs folder.
  const auto path = program("stay", "tarnmon2.exe");
  const std::string request = R"({"path":)" + json_text(path.string()) + R"(,"params":"x y"})";
  ASSERT_EQ(api().run_monitor(request), R"({"code":0,"data":"\"fail\"","msg":""})");
  ASSERT_EQ(recorded_arguments(path, patience), "x\ny\n--\n");
  EXPECT_EQ(api().run_monitor(R"({"path":)" + json_text(path.string()) + R"(,"params":"x z"})"),
            R"({"code":0,"data":"\"fail\"","msg":""})");
  // No wait is given and the record still shows only the first run, so the second call started
  // nothing.
  EXPECT_EQ(recorded_arguments(path), "x\ny\n--\n");
  // Even without a start, the new second word replaces the stored one.
  EXPECT_EQ(state().spread_cfg.find(monitor_store_id), "z");
}

TEST_F(processes_test, run_monitor_failures) {
  EXPECT_EQ(api().run_monitor("nope"), R"({"code":-1,"data":"","msg":"zorvik::base_api_t::run_monitornope"})");
  const std::string request = R"({"path":)" + json_text(app_dir.file("none").string()) + R"(,"params":"p q"})";
  // A program that cannot start gives code -1, the quoted fail, and the inner function name
  // followed by the parameters.
  EXPECT_EQ(api().run_monitor(request), R"({"code":-1,"data":"\"fail\"","msg":"zorvik::base_api_t::impl::run_monitorp q"})");
}

// Writes InstDir under the local-machine key that run_game reads, inside the redirected registry
// store.
void register_game_folder(const std::string& folder) {
  std::optional<win::registry::key> key;
  ASSERT_EQ(win::registry::key::create(win::registry::hive::local_machine,
                                       "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}\\marlclient", key),
            win::registry::error_success);
  ASSERT_EQ(key->set("InstDir", win::registry::value::string(folder)), win::registry::error_success);
}

TEST_F(processes_test, run_game_starts_prerun_of_the_registered_folder) {
  const auto path = program("game");
  // The launcher must be named prerun.exe inside the registered folder.
  std::filesystem::rename(path, app_dir.file("programs/prerun.exe"));
  register_game_folder(app_dir.file("programs").string());
  EXPECT_EQ(api().run_game(R"({"gid":"123"})"), R"({"code":0,"data":"suc","msg":"suc"})");
  // The gid is the launcher's only argument.
  EXPECT_EQ(recorded_arguments(app_dir.file("programs/prerun.exe"), patience), "123\n--\n");
}

TEST_F(processes_test, run_game_without_launcher_tries_the_menu_and_fails) {
  register_game_folder(app_dir.file("empty").string());
  // With no launcher in the registered folder the call falls back to the menu, and the failure
  // message ends with the gid alone; an empty store gives the /gid= form below.
  EXPECT_EQ(api().run_game(R"({"gid":"123"})"),
            R"({"code":-1,"data":"fail","msg":"zorvik::base_api_t::impl::run_game[dvmenu64]run fail, 123"})");
  win::registry::set_store_dir(app_dir.file("no-registry"));
  EXPECT_EQ(api().run_game(R"({"gid":"9"})"),
            R"({"code":-1,"data":"fail","msg":"zorvik::base_api_t::impl::run_game[dvmenu64]run fail,/gid=9"})");
}

// The menu's Windows path B:\dvclient64\dvmenu64.exe is not looked for below the working folder.
TEST_F(processes_test, run_game_never_looks_for_the_menu_in_the_working_folder) {
  const auto menu = app_dir.file("B:/dvclient64/dvmenu64.exe");
  write_recording_program(menu);
  const auto old_folder = std::filesystem::current_path();
  std::filesystem::current_path(app_dir.path());
  const std::string reply = api().run_game(R"({"gid":"9"})");
  std::filesystem::current_path(old_folder);
  EXPECT_EQ(reply, R"({"code":-1,"data":"fail","msg":"zorvik::base_api_t::impl::run_game[dvmenu64]run fail,/gid=9"})");
  // An empty record after half a second shows that the copy below the working folder never ran.
  EXPECT_EQ(recorded_arguments(menu, std::chrono::milliseconds(500)), "");
}

TEST_F(processes_test, run_game_requests_that_start_nothing) {
  // A request with xygt and no gid answers success without starting anything.
  EXPECT_EQ(api().run_game(R"({"xygt":"1"})"), R"({"code":0,"data":"","msg":""})");
  EXPECT_EQ(api().run_game(R"({"gid":""})"),
            R"({"code":-1,"data":"\"fail\"","msg":"zorvik::base_api_t::impl::run_gamegid is empty"})");
  // A request that is not JSON answers data null, unlike the quoted fail of an empty gid.
  EXPECT_EQ(api().run_game("nope"), R"({"code":-1,"data":"null","msg":"zorvik::base_api_t::run_gamenope"})");
  // Members that are read must be texts, even those the call does not use.
  for (const std::string bad : {R"({"gid":"1","path":5})", R"({"gid":"1","desc":[]})", R"({"xygt":{}})", R"({"gid":2})"}) {
    const Json::Value reply = parsed(api().run_game(bad));
    EXPECT_EQ(reply["code"], -1) << bad;
    EXPECT_EQ(reply["msg"], "zorvik::base_api_t::run_game" + bad) << bad;
    EXPECT_EQ(reply["data"], "null") << bad;
  }
}

TEST_F(processes_test, open_default_browser_judges_the_opener) {
  // The failing fake opener is seen failing even when the machine is slow to run it.
  const auto default_look = win::set_opener_look(std::chrono::seconds(30));
  write_recording_program(app_dir.file("bin/xdg-open"));
  // The URL, single quotes included, reaches the opener unchanged as its one argument.
  EXPECT_EQ(api().open_default_browser(R"({"url":"http://127.0.0.1/?a='1'"})"), R"({"code":0,"data":"\"\"","msg":""})");
  EXPECT_EQ(recorded_arguments(app_dir.file("bin/xdg-open")), "http://127.0.0.1/?a='1'\n");

  // The opener written with 1 fails, and the call reports code -1 with open default browser fail.
  write_recording_program(app_dir.file("bin/xdg-open"), 1);
  EXPECT_EQ(api().open_default_browser(R"({"url":"http://127.0.0.1/"})"),
            R"({"code":-1,"data":"\"fail\"","msg":"open default browser fail"})");
  // 4097 - 17 pads the 17-character prefix to a URL of 4097 characters, which is refused as too
  // long.
  const std::string long_url = "http://127.0.0.1/" + std::string(4097 - 17, 'a');
  EXPECT_EQ(api().open_default_browser(R"({"url":")" + long_url + "\"}"),
            R"({"code":-1,"data":"\"fail\"","msg":"url addr too long"})");
  EXPECT_EQ(api().open_default_browser("x"), R"({"code":-1,"data":"\"\"","msg":"zorvik::base_api_t::open_default_browserx"})");
  // Restores the earlier look time so later tests keep the default.
  win::set_opener_look(default_look);
}

TEST_F(processes_test, app_path_answers_the_folder_unchanged) {
  // The path comes back as the app folder with a trailing slash.
  EXPECT_EQ(parsed(api().app_path(""))["data"]["path"], app_dir.path().string() + "/");
}

}  // namespace
}  // namespace zorvik::testing

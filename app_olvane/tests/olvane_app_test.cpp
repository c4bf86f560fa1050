// The customer program's application object and core on the fake engine and the headless
// window backend: start-up and its refusals, the user block, the second start, the file
// server's port, the maintenance task and shutdown.
#include "app_olvane/olvane_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/main_frame.h"
#include "app_olvane/page_api/base_api.h"
#include "app_shared/single_instance.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/handles.h"
#include "platform/win/core/last_error.h"
#include "platform/win/message_box.h"
#include "platform/win/session_end.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/registry.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/window.h"
#include "tests/support/fake_startup_system.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/hostile_server.h"
#include "tests/support/hostile_requests.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// held_port with port 0 gets a port the system picks; the temporary is destroyed at the end of the
// expression, so only the number is returned and the port is free again.
int free_port() { return test_support::held_port(AF_INET, 0).port(); }

// Ports are kept by the core as strings such as "9982"; stoi turns them into the number to probe.
bool port_listening(const std::string& port) {
  return sys_util::is_port_listening(static_cast<std::uint16_t>(std::stoi(port)));
}

// The 32 bytes of the user block; nullopt when there is none.
std::optional<std::string> user_block_bytes() {
  // Only an existing mapping is opened; when no process holds the user block the open fails and
  // the result is nullopt.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\ZorvikUser");
  if (!mapping) return std::nullopt;
  const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 32));
  // The 32 bytes are copied out before the view is unmapped so the result outlives it.
  std::string bytes(view, 32);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return bytes;
}

// A mapping that names a window in its first 4 bytes, as a running copy publishes it.
class published_window {
 public:
  // Creates a 4096-byte page-file mapping under the given name and writes the window handle's low
  // 32 bits at its start, where a second start looks for the running copy's window.
  published_window(const wchar_t* name, HWND window) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    std::memcpy(view_, &value, sizeof value);
  }
  ~published_window() {
    // The view is unmapped before the handle is closed; once no handle remains the name
    // disappears, so later cases see no running copy.
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  // Copies are deleted because two owners would unmap and close the same view and handle.
  published_window(const published_window&) = delete;
  published_window& operator=(const published_window&) = delete;

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

// Each test gets a fresh fake engine, the executable folder a/b with the shared config two levels
// up, a registry stored in the test folder, and a command line naming a/b/olvane.
class olvane_app_test : public test_support::gui_thread_test {
 protected:
  // The executable's folder two levels below the shared "config".
  void SetUp() override {
    gui_thread_test::SetUp();
    cef_fake::reset();
    std::filesystem::create_directories(folder.file("a/b"));
    sys_util::set_app_dir_for_testing(utf8_to_wstring(folder.file("a/b/").string()));
    win::registry::set_store_dir(folder.file("registry"));
    folder.write_file("config/config.toml", "[config]\nserverip = \"127.0.0.1\"\nhttpport = 9000\n");
    folder.write_file("config/sysconfig.toml", "[config]\ngmport = 17000\n");
    mfc::set_command_line_arguments({folder.file("a/b/olvane").wstring()});
  }
  void TearDown() override {
    // The application is destroyed first, while the fake engine, the command line and the registry
    // store it uses are still in place.
    app.reset();
    cef_fake::reset();
    mfc::set_command_line_arguments({});
    win::registry::set_store_dir(std::nullopt);
    gui_thread_test::TearDown();
  }

  // The file server searches for a free port starting at first_local_port; the default is a port
  // that is free right now.
  CpclientApp& make_app(int first_local_port = free_port()) {
    app = std::make_unique<CpclientApp>(app_core_t::ports_t{first_local_port}, system.seams());
    return *app;
  }
  // Starts an application and shuts it down; false when start-up failed.
  bool start() {
    // make_app replaces app, so any earlier application is destroyed before the new one is built.
    CpclientApp& started = make_app();
    const bool ok = started.InitInstance() == TRUE;
    shut_down(started);
    return ok;
  }
  // The end of a run: the main window is closed (and takes the blocks it published), then ExitInstance.
  static int shut_down(CpclientApp& started) {
    // WM_CLOSE destroys the main frame, which releases the blocks it published, before
    // ExitInstance stops the rest; without a frame only ExitInstance runs, and its status is
    // returned.
    if (started.m_pMainFrame) SendMessageW(started.m_pMainFrame->GetSafeHwnd(), WM_CLOSE, 0, 0);
    return started.ExitInstance();
  }
  static std::vector<std::pair<std::wstring, std::wstring>> message_boxes() {
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    // Text and caption pairs in the order the boxes were shown.
    for (const auto& box : win::recorded_message_boxes()) boxes.emplace_back(box.text, box.caption);
    return boxes;
  }
  std::string log_text() {
    // Flushing the per-day files first makes every line logged so far readable; written_log alone
    // shows only what earlier flushes wrote.
    logger::sink::flush_all_per_day_files();
    return written_log();
  }
  // The log file as its flushes left it.
  std::string written_log() const {
    std::string text;
    std::error_code error;
    // The error_code overload makes a missing log folder give empty text instead of throwing; only
    // files whose names start with "app_olvane-" are read.
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("a/b/log"), error)) {
      if (!entry.path().filename().string().starts_with("app_olvane-")) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

  test_support::fake_startup_system system;
  std::unique_ptr<CpclientApp> app;
};

// After start-up the core holds the ports from the toml files, with the API port at its 16520
// default; the first network check succeeds, so there are no sleeps and no message boxes.
TEST_F(olvane_app_test, start_up_reads_the_settings_creates_the_user_block_and_opens_the_main_page) {
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);

  app_core_t& core = *started.m_pAppCore;
  EXPECT_EQ(core.server_ip(), "127.0.0.1");
  EXPECT_EQ(core.http_port(), "9000");
  EXPECT_EQ(core.api_port(), "16520");
  EXPECT_EQ(core.gm_port(), "17000");
  EXPECT_FALSE(core.shortcut_disabled());
  const std::string text = log_text();
  for (const char* line : {"[warning] read config.toml[127.0.0.1:9000] okay\n", "[warning] wait for netcard init [state=1]\n",
                           "[warning] wait for administrator init [state=0]\n", "[info] now is running in zorvik channel\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_TRUE(system.sleeps.empty());

  // The user block says "nobody": "0" and 31 zero bytes.
  EXPECT_NE(started.user_block(), nullptr);
  // "0" followed by 31 zero bytes.
  EXPECT_EQ(user_block_bytes(), std::string("0") + std::string(31, '\0'));

  const std::string port = core.local_port();
  EXPECT_TRUE(port_listening(port));
  EXPECT_TRUE(cef_fake::state().initialized);
  ASSERT_NE(started.m_pMainFrame, nullptr);
  EXPECT_EQ(started.m_pMainWnd, started.m_pMainFrame);
  EXPECT_EQ(core.api().main_window(), started.m_pMainFrame->GetSafeHwnd());
  EXPECT_EQ(core.api().main_web_name(), "main");
  EXPECT_EQ(core.api().exe_name(), L"olvane");
  // The main URL is built on the file server's own port.
  EXPECT_EQ(core.page_host().main_url, "http://127.0.0.1:" + port + "/html/index.html");

  // Only frames of the file server, the café server and local files reach native functions.
  const auto handler = started.m_pWeb->handler();
  EXPECT_TRUE(handler->is_trusted_origin("http://127.0.0.1:" + port));
  EXPECT_TRUE(handler->is_trusted_origin("http://127.0.0.1:9000"));
  EXPECT_TRUE(handler->is_trusted_origin("file://"));
  EXPECT_FALSE(handler->is_trusted_origin("http://evil.example"));

  EXPECT_EQ(shut_down(started), 0);
}

TEST_F(olvane_app_test, the_configured_main_page_origin_is_trusted_and_f5_follows_the_web_settings) {
  // config.ini in the executable folder sets the main page URL and turns on F5; F5 is already on
  // after construction, before InitInstance, and the URL's scheme, host and port become an
  // accepted origin.
  folder.write_file("a/b/config/config.ini", "[config]\nurl=https://pages.example:8443/desk/index.html\n[web]\nenable_f5=on\n");
  CpclientApp& started = make_app();
  EXPECT_TRUE(started.m_pWeb->handler()->f5_enabled);
  ASSERT_EQ(started.InitInstance(), TRUE);
  EXPECT_TRUE(started.m_pWeb->handler()->is_trusted_origin("https://pages.example:8443"));
  shut_down(started);
}

// Defaults are HTTP 16510, API 16520 and GM 16507. A quoted number falls back to its default, a
// negative integer is kept as written ("-5"), and only integer 1 among the shown values switches
// the shortcut off: boolean true and 0 leave it on. A missing sysconfig.toml is warned about, an
// empty one is not.
TEST_F(olvane_app_test, settings_take_their_defaults_when_missing_or_of_another_type) {
  const struct {
    const char* name;
    std::string config;
    const char* sysconfig;  // null: no file
    std::string http_port, api_port, gm_port;
    bool shortcut_disabled;
  } cases[] = {
      {"no sysconfig", "[config]\n", nullptr, "16510", "16520", "16507", false},
      {"negative port", "[config]\nhttpport = -5\n", "", "-5", "16520", "16507", false},
      {"quoted numbers", "[config]\nhttpport = \"1\"\napiport = \"2\"\n", "[config]\ngmport = \"3\"\n", "16510", "16520",
       "16507", false},
      {"shortcut off by number", "[sundry]\ndisable_shortcut = 1\n", "", "16510", "16520", "16507", true},
      {"shortcut switch as boolean", "[sundry]\ndisable_shortcut = true\n", "", "16510", "16520", "16507", false},
      {"shortcut switch zero", "[sundry]\ndisable_shortcut = 0\n", "", "16510", "16520", "16507", false},
  };
  for (const auto& c : cases) {
    folder.write_file("config/config.toml", c.config);
    // Removing the file first means a null sysconfig case really has no file.
    std::filesystem::remove(folder.file("config/sysconfig.toml"));
    if (c.sysconfig) folder.write_file("config/sysconfig.toml", c.sysconfig);
    CpclientApp& started = make_app();
    ASSERT_EQ(started.InitInstance(), TRUE) << c.name;
    const app_core_t& core = *started.m_pAppCore;
    EXPECT_EQ(core.http_port(), c.http_port) << c.name;
    EXPECT_EQ(core.api_port(), c.api_port) << c.name;
    EXPECT_EQ(core.gm_port(), c.gm_port) << c.name;
    EXPECT_EQ(core.shortcut_disabled(), c.shortcut_disabled) << c.name;
    EXPECT_EQ(logged("[warning] can't find sysconfig.toml\n"), c.sysconfig == nullptr) << c.name;
    shut_down(started);
    // Destroying the application and removing its log folder makes each case's logged check see
    // only its own run.
    app.reset();
    std::filesystem::remove_all(folder.file("a/b/log"));
  }
}

// Each case (missing config.toml, malformed sysconfig.toml, or an integer outside the 32-bit
// signed range) ends start-up before any network try, with one message box, no user block and no
// engine.
TEST_F(olvane_app_test, a_configuration_that_cannot_be_used_ends_start_up_with_a_message_box_and_no_user_block) {
  const struct {
    const char* name;
    const char* config;  // null: no file
    const char* sysconfig;
  } cases[] = {
      {"config.toml missing", nullptr, "[config]\n"},
      {"invalid sysconfig.toml", "[config]\n", "[config\ngmport="},
      {"integer beyond 32 bits", "[config]\nhttpport = 4294967296\n", "[config]\n"},
      {"gm port beyond 32 bits", "[config]\n", "[config]\ngmport = -2147483649\n"},
      {"shortcut switch beyond 32 bits", "[sundry]\ndisable_shortcut = 2147483648\n", "[config]\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder.file("config/config.toml"));
    if (c.config) folder.write_file("config/config.toml", c.config);
    folder.write_file("config/sysconfig.toml", c.sysconfig);
    // Counting the boxes first checks that each case adds exactly one.
    const std::size_t shown = message_boxes().size();
    EXPECT_FALSE(start()) << c.name;
    ASSERT_EQ(message_boxes().size(), shown + 1) << c.name;
    EXPECT_EQ(message_boxes().back(), std::make_pair(std::wstring(L"读取配置文件失败"), std::wstring(L"桌面插件")));
    EXPECT_EQ(system.network_tries, 0) << c.name;
    EXPECT_EQ(user_block_bytes(), std::nullopt) << c.name;
    EXPECT_FALSE(cef_fake::state().initialized) << c.name;
  }
}

// channel=1 in config.ini selects the partner channel: config.toml, removed here, is never read
// and raises no box, the ports stay empty, and neither toml file is mentioned in the log.
TEST_F(olvane_app_test, the_partner_channel_reads_no_configuration) {
  std::filesystem::remove(folder.file("config/config.toml"));
  folder.write_file("a/b/config/config.ini", "[config]\nchannel=1\n");
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  EXPECT_TRUE(started.m_pAppCore->partner_channel());
  EXPECT_EQ(started.m_pAppCore->http_port(), "");
  EXPECT_EQ(started.m_pAppCore->gm_port(), "");
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_TRUE(logged("[info] now is running in wsk channel\n"));
  EXPECT_FALSE(logged("read config.toml"));
  EXPECT_FALSE(logged("sysconfig.toml"));
  shut_down(started);
}

TEST_F(olvane_app_test, a_network_that_stays_down_ends_start_up_with_its_message_box) {
  // Three failed checks, each followed by a 10 s sleep through the fake seams, then the box; the
  // log shows state 0 and no user block is made.
  system.network_answers = {false, false, false};
  EXPECT_FALSE(start());
  EXPECT_EQ(system.sleeps, (std::vector<std::chrono::milliseconds>{10s, 10s, 10s}));
  EXPECT_EQ(message_boxes(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"网络未初始化，请稍后重试", L"桌面插件"}}));
  EXPECT_TRUE(logged("[warning] wait for netcard init [state=0]\n"));
  EXPECT_EQ(user_block_bytes(), std::nullopt);
}

TEST_F(olvane_app_test, the_system_account_restarts_as_the_desktop_user_and_ends) {
  // The account "root" with no display is restarted as the desktop user: restarted_programs holds
  // the executable's path, and start-up ends before the engine starts.
  system.user = L"root";
  system.display = false;
  EXPECT_FALSE(start());
  EXPECT_EQ(system.restarted_programs, std::vector<std::wstring>{folder.file("a/b/olvane").wstring()});
  EXPECT_TRUE(logged("[warning] check process do not start with administrator\n"));
  EXPECT_FALSE(cef_fake::state().initialized);
}

// SIGTERM during one of start-up's waits: start-up ends there, with status 0 and no message
// box, page, restart or report.
TEST_F(olvane_app_test, a_quit_during_a_start_up_wait_ends_start_up_there) {
  // Replaces both sleep seams; raising SIGTERM and then waiting until session_end_requested turns
  // true makes the quit visible before the sleep returns, so start-up notices it at that very
  // wait.
  const auto quit_in_sleep = [](std::chrono::milliseconds) {
    std::raise(SIGTERM);
    ASSERT_TRUE(test_support::wait_until([] { return win::session_end_requested(); }));
  };
  const struct {
    const char* what;
    std::vector<bool> network;
    const wchar_t* user;
    bool display;
  } cases[] = {{"network wait", {false, false, false}, L"alice", true},
               {"the system account's wait before it starts again", {}, L"root", false}};
  // Both cases stop after one network try: one in the network wait, the other in the system
  // account's wait before its restart.
  for (const auto& c : cases) {
    system.network_answers = c.network;
    system.user = c.user;
    system.display = c.display;
    startup_system_t seams = system.seams();
    // The network wait and the user check sleep through separate seams, so both are replaced.
    seams.sleep = quit_in_sleep;
    seams.user_check.sleep = quit_in_sleep;
    app = std::make_unique<CpclientApp>(app_core_t::ports_t{free_port()}, seams);
    EXPECT_EQ(app->InitInstance(), FALSE) << c.what;
    EXPECT_TRUE(app->ended_start_up_on_quit()) << c.what;
    EXPECT_EQ(system.network_tries, 1) << c.what;
    EXPECT_TRUE(system.restarted_programs.empty()) << c.what;
    EXPECT_TRUE(message_boxes().empty()) << c.what;
    EXPECT_EQ(app->m_pMainFrame, nullptr) << c.what;
    EXPECT_TRUE(logged("[warning] quit requested during start-up: start-up ends.\n")) << c.what;
    shut_down(*app);
    app.reset();
    // Resetting system gives the next case fresh counters and answers.
    system = {};
  }
}

// SIGTERM while the café server keeps the display query waiting: the query ends at once, no main
// page opens and the main window closes.
TEST_F(olvane_app_test, a_quit_during_the_display_query_ends_it_and_start_up) {
  // A silent server on the café server's port 16520 keeps the display query waiting; the async
  // task raises SIGTERM once it has seen one request.
  test_support::hostile_server cafe(test_support::hostile_t::silent, nullptr, std::chrono::milliseconds(100),
                                    "127.0.0.1", 16520);
  CpclientApp& started = make_app();
  auto quit = std::async(std::launch::async, [&] {
    if (test_support::wait_until([&] { return cafe.requests() == 1; })) std::raise(SIGTERM);
  });
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(started.InitInstance(), TRUE);
  // The query must end within 4 s of the start, and InitInstance still returns TRUE with no
  // browsers opened.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  quit.get();
  EXPECT_TRUE(started.ended_start_up_on_quit());
  EXPECT_TRUE(cef_fake::state().browsers.empty());
  EXPECT_TRUE(logged("[warning] quit requested during start-up: start-up ends.\n"));
  // The message loop's first message closes the main window, as for a quit after start-up.
  const HWND frame = started.m_pMainFrame->GetSafeHwnd();
  // The first pumped message closes the main window; ExitInstance then returns 0.
  EXPECT_TRUE(pump_until([&] { return !IsWindow(frame); }));
  EXPECT_EQ(started.ExitInstance(), 0);
}

// The 5 s sleep comes only when "restart" is the sole argument after the program name; with a
// further argument there is no sleep.
TEST_F(olvane_app_test, restart_waits_5_s_before_anything_else) {
  mfc::set_command_line_arguments({L"olvane", L"restart"});
  EXPECT_TRUE(start());
  EXPECT_EQ(system.sleeps, std::vector<std::chrono::milliseconds>{5s});
  system.sleeps.clear();
  mfc::set_command_line_arguments({L"olvane", L"restart", L"again"});
  EXPECT_TRUE(start());
  EXPECT_TRUE(system.sleeps.empty());
}

TEST_F(olvane_app_test, a_second_start_hands_its_service_to_the_running_copy_and_ends) {
  CpclientApp first(app_core_t::ports_t{free_port()}, system.seams());
  ASSERT_EQ(first.InitInstance(), TRUE);
  const UINT short_cut_param = RegisterWindowMessageW(L"_short_cut_param");
  // A recording window is published as the frame block and a plain popup as the page block, so
  // each second start's message and show can be observed.
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND frame = windows.create(received, short_cut_param);
  HWND main_page = CreateWindowExW(0, shell_test::recording_windows::class_name, L"", WS_POPUP, 0, 0, 10, 10,
                                   nullptr, nullptr, nullptr, nullptr);

  // No arguments, or "command" without a key, send 100; "reward_waiter" sends -207; an unknown
  // service sends nothing. Every case shows the page and ends without a frame or user block.
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::optional<WPARAM> sent;
  } cases[] = {
      {"no arguments", {L"olvane"}, 100},
      {"a service", {L"olvane", L"command", L"reward_waiter"}, static_cast<WPARAM>(-207)},
      {"an unknown service", {L"olvane", L"command", L"no_such_service"}, std::nullopt},
      {"command without a key", {L"olvane", L"command"}, 100},
  };
  {
    published_window frame_block(L"mainframe_olvane", frame);
    published_window page_block(L"app_olvane", main_page);
    for (const auto& c : cases) {
      received.clear();
      // Hiding the page before each case makes IsWindowVisible prove that this case showed it.
      ShowWindow(main_page, SW_HIDE);
      mfc::set_command_line_arguments(c.arguments);
      CpclientApp second(app_core_t::ports_t{free_port()}, system.seams());
      EXPECT_EQ(second.InitInstance(), FALSE) << c.name;
      std::vector<shell_test::received_message> expected;
      if (c.sent) expected.push_back({short_cut_param, *c.sent, 0});
      EXPECT_EQ(received, expected) << c.name;
      EXPECT_TRUE(IsWindowVisible(main_page)) << c.name;
      EXPECT_EQ(second.m_pMainFrame, nullptr) << c.name;
      EXPECT_EQ(second.user_block(), nullptr) << c.name;
      second.ExitInstance();
    }
    EXPECT_TRUE(logged("[warning] main process already exist\n"));
  }

  // A window handle that is gone: nothing is sent.
  DestroyWindow(frame);
  {
    published_window frame_block(L"mainframe_olvane", frame);
    CpclientApp second(app_core_t::ports_t{free_port()}, system.seams());
    EXPECT_EQ(second.InitInstance(), FALSE);
    second.ExitInstance();
  }
  // No second start touched the running copy's user block.
  EXPECT_EQ(user_block_bytes(), std::string("0") + std::string(31, '\0')) << "the running copy's block stays";

  DestroyWindow(main_page);
  shut_down(first);
}

// A per-user object that cannot be made (here: the session folder is open to other users, so
// no object may live there) is no second start: each is logged and the program runs.
TEST_F(olvane_app_test, named_objects_that_cannot_be_made_are_logged_and_the_program_still_starts) {
  const auto session = folder.file("session");
  std::filesystem::create_directories(session);
  // Opening the session folder to all makes the creation of the mutex and the user block fail with
  // error 5; both failures are logged and start-up goes on without the user block.
  std::filesystem::permissions(session, std::filesystem::perms::all);
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE) << "not read as a second start";
  EXPECT_NE(started.m_pMainFrame, nullptr);
  EXPECT_EQ(started.user_block(), nullptr);
  EXPECT_TRUE(logged("[error] single instance mutex app_olvane_mutex not created [error=5], running without it\n"));
  EXPECT_TRUE(logged("[error] user block ZorvikUser not created [error=5]\n"));
  EXPECT_FALSE(logged("main process already exist"));
  EXPECT_EQ(shut_down(started), 0);
}

TEST_F(olvane_app_test, without_a_main_page_a_second_start_ends_silently) {
  // With an empty url in config.ini, the second start ends without the "already exist" line.
  folder.write_file("a/b/config/config.ini", "[config]\nurl=\n");
  CpclientApp first(app_core_t::ports_t{free_port()}, system.seams());
  ASSERT_EQ(first.InitInstance(), TRUE);
  CpclientApp second(app_core_t::ports_t{free_port()}, system.seams());
  EXPECT_EQ(second.InitInstance(), FALSE);
  second.ExitInstance();
  EXPECT_FALSE(logged("main process already exist"));
  shut_down(first);
}

// Start-up's timed work on the manual clock: the log's flush while start-up waits, the desktop
// shortcut after 2 s, the replay of "command <key>" after 5 s.
class olvane_scheduled_test : public olvane_app_test {
 protected:
  void SetUp() override {
    olvane_app_test::SetUp();
    // The manual clock starts at a fixed local time; TearDown resets it only after the base
    // teardown has destroyed the application.
    clock.emplace("CST-8", 2026, 3, 1, 10, 0, 0);
  }
  void TearDown() override {
    olvane_app_test::TearDown();
    clock.reset();
  }
  // The shortcut is expected in folder/home/Desktop because HOME and XDG_CONFIG_HOME point into
  // the test folder.
  std::filesystem::path desktop_entry() const { return folder.file("home/Desktop/禾岚.desktop"); }

  test_support::scoped_env home{"HOME", folder.file("home").string()};
  test_support::scoped_env config_home{"XDG_CONFIG_HOME", folder.file("home/.config").string()};
  std::optional<test_support::manual_clock> clock;
};

TEST_F(olvane_scheduled_test, lines_logged_while_start_up_waits_for_the_network_are_flushed_meanwhile) {
  // One failed network answer gives exactly one sleep; the seam runs the core's tasks through that
  // delay and reads the log without flushing, so the version line being there shows a scheduled
  // flush ran during the wait.
  system.network_answers = {false};
  std::string written_while_waiting;
  startup_system_t seams = system.seams();
  seams.sleep = [&](std::chrono::milliseconds delay) {
    test_support::advance_and_run(*clock, app->m_pAppCore->tasks(), delay);
    written_while_waiting = written_log();
  };
  app = std::make_unique<CpclientApp>(app_core_t::ports_t{free_port()}, seams);
  ASSERT_EQ(app->InitInstance(), TRUE);
  EXPECT_NE(written_while_waiting.find("[info] get app version["), std::string::npos) << written_while_waiting;
  shut_down(*app);
}

// Nothing at 1900 ms; at 2000 ms the entry exists unless disable_shortcut is integer 1, and
// boolean true leaves it on. The entry quotes the executable's path in Exec and names its folder
// in Path.
TEST_F(olvane_scheduled_test, the_desktop_shortcut_comes_2_s_after_start_unless_switched_off) {
  const struct {
    const char* config;
    bool created;
  } cases[] = {{"[sundry]\ndisable_shortcut = true\n", true}, {"[sundry]\ndisable_shortcut = 1\n", false}};
  for (const auto& c : cases) {
    // Removing home each case keeps an earlier case's entry from counting.
    std::filesystem::remove_all(folder.file("home"));
    std::filesystem::create_directories(folder.file("home/Desktop"));
    folder.write_file("config/config.toml", c.config);
    CpclientApp& started = make_app();
    ASSERT_EQ(started.InitInstance(), TRUE) << c.config;
    test_support::advance_and_run(*clock, started.m_pAppCore->tasks(), 1900ms);
    EXPECT_FALSE(std::filesystem::exists(desktop_entry())) << c.config;
    test_support::advance_and_run(*clock, started.m_pAppCore->tasks(), 100ms);
    EXPECT_EQ(std::filesystem::exists(desktop_entry()), c.created) << c.config;
    if (c.created) {
      std::ifstream in(desktop_entry());
      const std::string entry{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_NE(entry.find("Exec=\"" + folder.file("a/b/olvane").string() + "\"\n"), std::string::npos) << entry;
      EXPECT_NE(entry.find("Path=" + folder.file("a/b/").string()), std::string::npos) << entry;
    }
    shut_down(started);
    app.reset();
  }
}

// 5 s after the start when the main page has loaded by then, else at its load end: a page still
// loading would not hear the request.
TEST_F(olvane_scheduled_test, a_first_start_with_a_service_asks_for_it_5_s_later_once_the_main_page_has_loaded) {
  // In the first pass the main page loads before the 5 s mark; in the second it loads only after 5
  // s and 3 s more have passed.
  for (const bool loaded_late : {false, true}) {
    mfc::set_command_line_arguments({folder.file("a/b/olvane").wstring(), L"command", L"call_admin", L"extra"});
    CpclientApp& started = make_app();
    ASSERT_EQ(started.InitInstance(), TRUE);
    const UINT short_cut_param = RegisterWindowMessageW(L"_short_cut_param");
    std::vector<WPARAM> received;
    int loads_reported = 0;
    HWND frame = started.m_pMainFrame->GetSafeHwnd();
    win::window_procedure original;
    // The subclass records each short_cut_param WPARAM and counts WM_PAGE_LOADED, and passes every
    // message on to the original procedure.
    original = win::subclass_window(frame, [&](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == short_cut_param) received.push_back(wparam);
      if (message == WM_PAGE_LOADED) ++loads_reported;
      return original(w, message, wparam, lparam);
    });
    // The load counts once its pushes are in, after the café server is asked on the task worker.
    const auto main_page_loads = [&] {
      // A load of the main URL with a query string counts as the main page's load.
      started.load_complete_handler(started.m_pAppCore->page_host().main_url + "?t=1");
      EXPECT_TRUE(pump_until([&] { return loads_reported == 1; }));
    };
    if (!loaded_late) main_page_loads();

    // The request is sent to this (the GUI) thread, so the clock moves and the thread pumps.
    clock->advance(4900ms);
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(received.empty()) << loaded_late;
    if (loaded_late) {
      // In the late case the clock passes 5 s and then 3 s more with no load, and still nothing
      // arrives.
      test_support::advance_and_run(*clock, started.m_pAppCore->tasks(), 100ms);
      test_support::advance_and_run(*clock, started.m_pAppCore->tasks(), 3s);
      pump_until([] { return false; }, 200ms);
      EXPECT_TRUE(received.empty()) << "asked before the page loaded";
      main_page_loads();
    }
    // 100 ms more reaches 5 s in the early case, or follows the load in the late one; the request
    // then arrives.
    clock->advance(100ms);
    EXPECT_TRUE(pump_until([&] { return !received.empty(); })) << loaded_late;
    clock->advance(10s);
    pump_until([] { return false; }, 300ms);
    // Ten seconds later there is still exactly one request, -191 for call_admin; the trailing
    // "extra" argument changes nothing.
    EXPECT_EQ(received, std::vector<WPARAM>{static_cast<WPARAM>(-191)}) << loaded_late;

    // The original procedure is restored before closing so the lambda, which captures this
    // iteration's locals, is not called afterwards.
    win::subclass_window(frame, original);
    shut_down(started);
    app.reset();
    // The quit the close asked for holds the queue's work until a new program's queue opens.
    restart_gui_thread();
  }
}

TEST_F(olvane_app_test, an_engine_failure_ends_start_up_and_shutdown_still_stops_the_file_server) {
  // With the engine refusing, InitInstance fails and logs the error, but the file server is
  // already listening; shut_down must still stop it.
  cef_fake::state().refuse_initialize = true;
  CpclientApp& started = make_app();
  EXPECT_EQ(started.InitInstance(), FALSE);
  EXPECT_TRUE(logged("[error] cef wedb init fail!\n"));
  const std::string port = started.m_pAppCore->local_port();
  EXPECT_TRUE(port_listening(port));
  shut_down(started);
  EXPECT_FALSE(port_listening(port));
}

TEST_F(olvane_app_test, shutdown_stops_the_engine_and_the_file_server_and_frees_the_single_instance) {
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  const std::string port = started.m_pAppCore->local_port();
  EXPECT_EQ(shut_down(started), 0);
  EXPECT_FALSE(cef_fake::state().initialized);
  EXPECT_FALSE(port_listening(port));
  // After shutdown the mutex can be created without ERROR_ALREADY_EXISTS, so the application no
  // longer holds it.
  HANDLE again = CreateMutexW(nullptr, TRUE, L"app_olvane_mutex");
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
}

TEST_F(olvane_app_test, the_file_server_refuses_hostile_requests_and_oversized_bodies) {
  folder.write_file("a/b/html/index.html", "<html>olvane</html>");
  // secret.txt lies outside the html folder; the request set gets the html root, its URL prefix
  // and that outside file, and a plain GET of index.html must still answer 200.
  folder.write_file("secret.txt", "olvane-secret");
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  const int port = std::stoi(started.m_pAppCore->local_port());
  test_support::expect_hostile_requests_refused(port, {folder.file("a/b/html"), "/html/", folder.file("secret.txt")});
  // No route of the file server takes a body: a chunked one is answered 404 without being read.
  test_support::expect_oversized_bodies_refused(port, "/html/index.html", 10 * 1024 * 1024, 404);
  EXPECT_EQ(cashier_test::raw_get_status(port, "/html/index.html"), 200);
  shut_down(started);
}

TEST_F(olvane_app_test, destroying_the_application_ends_its_image_server) {
  const int port = free_port();
  // The image server is started without InitInstance, and destroying the application alone must
  // stop it.
  make_app().start_ad_image_server(port, "ad1");
  EXPECT_TRUE(port_listening(std::to_string(port)));
  app.reset();
  EXPECT_FALSE(port_listening(std::to_string(port)));
}

TEST_F(olvane_app_test, sigterm_closes_the_main_window_and_shutdown_leaves_nothing_behind) {
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  const HWND frame = started.m_pMainFrame->GetSafeHwnd();
  const std::string port = started.m_pAppCore->local_port();
  ASSERT_TRUE(window_in_mapping(L"mainframe_olvane"));
  // SIGTERM is handled in the message loop by closing the main frame; after ExitInstance the port
  // is closed and neither mapping names a window.
  std::raise(SIGTERM);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(frame); }));
  EXPECT_EQ(started.ExitInstance(), 0);
  EXPECT_FALSE(port_listening(port));
  EXPECT_FALSE(window_in_mapping(L"mainframe_olvane"));
  EXPECT_FALSE(window_in_mapping(L"app_olvane"));
}

TEST_F(olvane_app_test, the_file_server_takes_the_first_free_port_from_9980) {
  // Ports 9980 and 9981 are held, so the search from 9980 moves up to 9982, and the main URL
  // follows it.
  test_support::held_port first(AF_INET, 9980);
  test_support::held_port second(AF_INET, 9981);
  ASSERT_EQ(first.port(), 9980);
  ASSERT_EQ(second.port(), 9981);
  CpclientApp& started = make_app(9980);
  ASSERT_EQ(started.InitInstance(), TRUE);
  EXPECT_EQ(started.m_pAppCore->local_port(), "9982");
  EXPECT_EQ(started.m_pAppCore->page_host().main_url, "http://127.0.0.1:9982/html/index.html");
  shut_down(started);
}

TEST_F(olvane_app_test, a_sub_process_exits_with_the_engines_status) {
  // EXPECT_EXIT runs the block in a child process; with execute_process_result 3, InitInstance
  // exits as a sub-process with status 3.
  EXPECT_EXIT(
      {
        cef_fake::state().execute_process_result = 3;
        make_app().InitInstance();
      },
      ::testing::ExitedWithCode(3), "");
}

// The page-load hooks on a started application, with the GUI thread's clock in the test's hand.
class load_hook_test : public olvane_app_test {
 protected:
  void SetUp() override {
    olvane_app_test::SetUp();
    // config.ini names the QQ and WeChat login hosts; the GUI clock reads now, so advance moves
    // timers only when the test says.
    folder.write_file("a/b/config/config.ini", "[login]\nqq_host=qq.relay.example\nwechat_host=cloud.example\n");
    win::set_gui_clock([this] { return now; });
    ASSERT_EQ(make_app().InitInstance(), TRUE);
  }
  // The application is shut down before the GUI clock is restored.
  void TearDown() override {
    shut_down(*app);
    win::set_gui_clock({});
    olvane_app_test::TearDown();
  }
  void advance(std::chrono::milliseconds step) {
    now += step;
    win::pump_messages();
  }
  CefRefPtr<cef_fake::fake_browser> browser_named(const std::string& name) {
    // The fake browser is registered in the handler under the given name.
    auto browser = cef_fake::make_browser(app->m_pWeb->handler());
    app->m_pWeb->handler()->browsers.set(name, browser);
    return browser;
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(load_hook_test, login_result_pages_are_cancelled_and_other_requests_go_on) {
  // The QQ host with port 8080 and the WeChat host over https are cancelled (false); the same QQ
  // path on the host without port 8080 goes on, so the match also covers the port.
  EXPECT_FALSE(app->load_before_handler("http://qq.relay.example:8080/html/client/html/qqLogin.html?code=AbC1"));
  EXPECT_FALSE(app->load_before_handler("https://cloud.example/html/client/html/wchatLogin.html?code=XyZ&state=1"));
  EXPECT_TRUE(app->load_before_handler("http://qq.relay.example/html/client/html/qqLogin.html?code=AbC1"));
  EXPECT_TRUE(app->load_before_handler("http://127.0.0.1:9980/html/index.html"));
  EXPECT_TRUE(logged("[info] load_before_handler is called."));
}

TEST_F(load_hook_test, a_failed_main_frame_is_loaded_again_5_s_later_on_a_timer_and_an_iframe_changes_nothing) {
  auto browser = browser_named("activity");
  auto frame = browser->add_frame(2, "http://127.0.0.1:1/ad.html", "http://127.0.0.1:1");
  const auto handler = app->m_pWeb->handler();
  // The iframe's error is ignored and not logged; the main frame's is logged with -105 printed as
  // an unsigned 32-bit value, 4294967296 - 105 = 4294967191.
  handler->OnLoadError(browser, frame, -105, "name not resolved", "http://127.0.0.1:1/ad.html");
  handler->OnLoadError(browser, browser->main_frame, -105, "name not resolved", "http://127.0.0.1:1/x.html");
  EXPECT_TRUE(logged("load_error_handler is called,4294967191 | name not resolved | http://127.0.0.1:1/x.html"));
  EXPECT_FALSE(logged("| http://127.0.0.1:1/ad.html"));

  // At 4900 ms no reload yet; at 5000 ms the main frame reloads the failed URL exactly once, and
  // the iframe never does.
  advance(4900ms);
  EXPECT_TRUE(browser->main_frame->loaded_urls.empty()) << "the retry waits 5 s";
  advance(100ms);
  EXPECT_EQ(browser->main_frame->loaded_urls, std::vector<std::string>{"http://127.0.0.1:1/x.html"});
  EXPECT_TRUE(frame->loaded_urls.empty());
  advance(10s);
  EXPECT_EQ(browser->main_frame->loaded_urls.size(), 1u) << "one retry per failure";
}

// The core alone on the manual clock: its maintenance task.
class olvane_core_test : public test_support::app_dir_test {
 protected:
  std::string log_text() {
    logger::sink::flush_all_per_day_files();
    return written_log();
  }
  // The log file as its flushes left it.
  std::string written_log() const {
    std::string text;
    std::error_code error;
    // Every file in the core's log folder is read, whatever its name.
    for (const auto& entry : std::filesystem::directory_iterator(app_dir.file("log"), error)) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
};

// Levels "1" and "true" log the debug line, while "0" or no level do not; the task first runs 30 s
// after construction and reports F5 off, then reports on within 5 s after enable_f5=on is written.
TEST_F(olvane_core_test, the_maintenance_task_logs_at_debug_and_keeps_f5_equal_to_the_web_settings) {
  const struct {
    const char* level;
    bool logged;
  } cases[] = {{"1", true}, {"true", true}, {"0", false}, {nullptr, false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_dir.file("log"));
    app_dir.write_file("config/config.ini", c.level ? std::string("[log]\nlevel=") + c.level + "\n" : "");
    test_support::manual_clock clock("CST-8", 2026, 3, 1, 10, 0, 0);
    std::vector<bool> f5;
    {
      app_core_t core;
      core.set_f5_enabled_handler([&f5](bool enabled) { f5.push_back(enabled); });
      // With no application, the core's tasks are started here by hand.
      ASSERT_TRUE(core.tasks().start());
      test_support::advance_and_run(clock, core.tasks(), 29s);
      EXPECT_TRUE(f5.empty()) << "first run 30 s after construction";
      test_support::advance_and_run(clock, core.tasks(), 1s);
      app_dir.write_file("config/config.ini",
                         (c.level ? std::string("[log]\nlevel=") + c.level + "\n" : "") + "[web]\nenable_f5=on\n");
      test_support::advance_and_run(clock, core.tasks(), 5s);
      EXPECT_EQ(f5, (std::vector<bool>{false, true})) << (c.level ? c.level : "no level");
      // The tasks are stopped before the core leaves scope, so no task runs on a destroyed core.
      core.tasks().stop();
    }
    EXPECT_EQ(log_text().find("[debug] clear memory...\n") != std::string::npos, c.logged) << (c.level ? c.level : "no level");
  }
}

}  // namespace

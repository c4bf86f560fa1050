// The application object on the fake engine and the headless window backend: start-up and its
// failures, shutdown, and the page-load callbacks on the GUI thread's clock.
#include "app_cashier/cashier_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_cashier/main_frame.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/handles.h"
#include "platform/win/core/last_error.h"
#include "platform/win/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/session_end.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/registry.h"
#include "platform/win/window.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/fake_startup_system.h"
#include "tests/support/held_port.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Asks for port 0 on IPv4, so the system picks a port, and returns the number it chose.
int free_port() { return test_support::held_port(AF_INET, 0).port(); }

// std::stoi parses the decimal text and throws on text that is not a number. The result is
// narrowed to 16 bits before the check, so "9000" checks port 9000.
bool port_listening(const std::string& port) { return sys_util::is_port_listening(static_cast<std::uint16_t>(std::stoi(port))); }

using fake_system_t = test_support::fake_startup_system;

// Each test gets a fresh fake engine, an app folder inside the test folder with a config.toml, and
// a registry store in files. TearDown undoes these so that no test sees another test's state.
class cashier_app_test : public test_support::gui_thread_test {
 protected:
  // The executable's folder two levels below the shared "config".
  void SetUp() override {
    // The base fixture runs first because `folder`, used below, is inherited from it.
    gui_thread_test::SetUp();
    // Clears fake engine switches such as refuse_initialize and execute_process_result that an
    // earlier test may have set.
    cef_fake::reset();
    std::filesystem::create_directories(folder.file("a/b"));
    // The path is given with a trailing slash, so the app folder is a/b. The log folder then
    // resolves to a/b/log and config.ini to a/b/config/config.ini, while config.toml sits in the
    // shared folder two levels up.
    sys_util::set_app_dir_for_testing(utf8_to_wstring(folder.file("a/b/").string()));
    // Registry reads and writes go to files under the test folder.
    win::registry::set_store_dir(folder.file("registry"));
    folder.write_file("config/config.toml", "[config]\nserverip = \"10.1.2.3\"\nhttpport = 9000\n");
  }
  void TearDown() override {
    // The app is destroyed first, while the engine fake, registry store and clock it used are
    // still in place.
    app.reset();
    cef_fake::reset();
    win::registry::set_store_dir(std::nullopt);
    // Clears any GUI clock that page_callback_test installed.
    win::set_gui_clock(nullptr);
    gui_thread_test::TearDown();
  }

  CpclientApp& make_app() {
    // Each call destroys the previous app and builds a new one. The first port comes from
    // free_port, the second is 0, and the seams route start-up checks to the fake system.
    app = std::make_unique<CpclientApp>(app_core_t::ports_t{free_port(), 0}, system.seams());
    return *app;
  }
  // Starts an application and lets it finish; false when start-up failed.
  bool start() {
    CpclientApp& started = make_app();
    // ExitInstance runs even after a failed InitInstance, and its status is kept in ended_status.
    const bool ok = started.InitInstance() == TRUE;
    ended_status = started.ExitInstance();
    return ok;
  }
  // Text and caption of each message box shown since the test began, oldest first.
  static std::vector<std::pair<std::wstring, std::wstring>> message_boxes() {
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    // The recording covers the whole test, so callers compare sizes before and after a start to
    // find only the new boxes.
    for (const auto& box : win::recorded_message_boxes()) boxes.emplace_back(box.text, box.caption);
    return boxes;
  }
  // The lines of one log channel's files.
  std::string log_text(const std::string& channel = "app_cashier") {
    // Flushing first puts the lines just logged on disk before they are read.
    logger::sink::flush_all_per_day_files();
    std::string text;
    // directory_iterator throws when a/b/log does not exist yet; restart_lines checks for this
    // before calling.
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("a/b/log"))) {
      // rfind with position 0 matches only at the start, so "app_cashier-…" files are read but not
      // "charge_linkage-…" files. All days' files are joined in directory order.
      if (entry.path().filename().string().rfind(channel + "-", 0) != 0) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
  // Whether the lines appear in the log in this order.
  bool logged_in_order(const std::vector<std::string>& lines) {
    const std::string text = log_text();
    std::size_t at = 0;
    for (const auto& line : lines) {
      // Each search starts after the previous match ends, so the lines must appear in order and
      // must not overlap. For example, {"A","B"} against "BA" finds A at 1, then finds no B from 2
      // on, and fails.
      at = text.find(line, at);
      if (at == std::string::npos) return false;
      at += line.size();
    }
    return true;
  }

  // Scripts the start-up checks (network_answers, user, display, restart_failure) and records what
  // happened (sleeps, network_tries, restarted_programs).
  fake_system_t system;
  std::unique_ptr<CpclientApp> app;
  // Stays -1 until start() has run ExitInstance.
  int ended_status = -1;
};

TEST_F(cashier_app_test, start_up_runs_its_steps_in_order_and_opens_the_main_page) {
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);

  // The config read, the network wait, the administrator check and the user check must be logged
  // in this order.
  EXPECT_TRUE(logged_in_order({"[warning] read config.toml[10.1.2.3:9000] okay\n",
                               "[warning] wait for netcard init [state=1]\n",
                               "[warning] wait for administrator init [state=0]\n",
                               "[warning] process start with [user=alice]\n"}))
      << log_text();
  EXPECT_TRUE(message_boxes().empty());
  // No retry sleep was needed, so the network answered on its first try.
  EXPECT_TRUE(system.sleeps.empty());
  const std::string port = started.m_pAppCore->local_port();
  EXPECT_TRUE(port_listening(port));
  EXPECT_TRUE(cef_fake::state().initialized);
  ASSERT_NE(started.m_pMainFrame, nullptr);
  EXPECT_EQ(started.m_pMainWnd, started.m_pMainFrame);
  EXPECT_EQ(started.m_pAppCore->api().main_window(), started.m_pMainFrame->GetSafeHwnd());
  EXPECT_NE(started.m_hInstanceMutex, nullptr);
  // The main page is served from loopback on the app's own local port.
  EXPECT_EQ(started.m_pAppCore->page_host().main_url, "http://127.0.0.1:" + port + "/html/index.html");
  EXPECT_EQ(started.m_pMainFrame->m_strPageUrl, started.m_pAppCore->page_host().main_url);

  // Only frames of the file server, the café server and local files reach native functions.
  const auto handler = started.m_pWeb->handler();
  EXPECT_TRUE(handler->is_trusted_origin("http://127.0.0.1:" + port));
  EXPECT_TRUE(handler->is_trusted_origin("http://10.1.2.3:9000"));
  EXPECT_TRUE(handler->is_trusted_origin("file://"));
  EXPECT_FALSE(handler->is_trusted_origin("http://evil.example"));
  // The same host on another port is refused, because the port is part of the origin.
  EXPECT_FALSE(handler->is_trusted_origin("http://127.0.0.1:1"));

  EXPECT_EQ(started.ExitInstance(), 0);
}

TEST_F(cashier_app_test, the_configured_main_page_origin_is_trusted) {
  // The url goes in config.ini in the app folder, not in config.toml. Only its scheme, host and
  // port, without the path, must pass the origin check.
  folder.write_file("a/b/config/config.ini", "[config]\nurl=https://pages.example:8443/cashier/index.html\n");
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  EXPECT_TRUE(started.m_pWeb->handler()->is_trusted_origin("https://pages.example:8443"));
  started.ExitInstance();
}

TEST_F(cashier_app_test, the_constructor_takes_f5_from_the_web_settings) {
  const struct {
    const char* ini;
    bool f5;
  } cases[] = {{"", false}, {"[web]\nenable_f5=on\n", true}, {"[web]\nenable_f5=ON\n", false}};
  for (const auto& c : cases) {
    folder.write_file("a/b/config/config.ini", c.ini);
    // Only the constructor runs here; InitInstance is never called.
    EXPECT_EQ(make_app().m_pWeb->handler()->f5_enabled, c.f5) << c.ini;
  }
}

TEST_F(cashier_app_test, a_broken_or_missing_config_toml_ends_start_up_with_a_message_box) {
  // The cases are a missing file, an unclosed section header, and a port of 2^32, which is one
  // past the largest 32-bit unsigned value.
  const char* cases[] = {nullptr, "[config\nserverip=", "[config]\nhttpport = 4294967296\n"};
  for (const char* toml : cases) {
    // If the file is already gone, remove returns false and does not throw, so each case starts
    // without a file.
    std::filesystem::remove(folder.file("config/config.toml"));
    if (toml) folder.write_file("config/config.toml", toml);
    // The count taken before the start lets the check below see exactly one new box.
    const std::size_t shown = message_boxes().size();
    EXPECT_FALSE(start()) << (toml ? toml : "missing");
    ASSERT_EQ(message_boxes().size(), shown + 1);
    EXPECT_EQ(message_boxes().back(), std::make_pair(std::wstring(L"读取配置文件失败"), std::wstring(L"收银台")));
    // No network try shows that the failure stops start-up before the network wait.
    EXPECT_EQ(system.network_tries, 0) << "start-up stops at the configuration";
    EXPECT_FALSE(cef_fake::state().initialized);
  }
}

TEST_F(cashier_app_test, the_partner_edition_starts_without_config_toml) {
  std::filesystem::remove(folder.file("config/config.toml"));
  // channel=1 lets start-up succeed with config.toml removed and without logging a config.toml
  // read.
  folder.write_file("a/b/config/config.ini", "[config]\nchannel=1\n");
  EXPECT_TRUE(start());
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_EQ(log_text().find("read config.toml"), std::string::npos);
}

TEST_F(cashier_app_test, a_network_down_after_three_tries_ends_start_up) {
  system.network_answers = {false, false, false};
  EXPECT_FALSE(start());
  EXPECT_EQ(system.network_tries, 3);
  // There is one 10 s sleep after each failed try, including the third, before the message box.
  EXPECT_EQ(system.sleeps, (std::vector<std::chrono::milliseconds>{10s, 10s, 10s}));
  EXPECT_EQ(message_boxes(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"网络未初始化，请稍后重试", L"收银台"}}));
  EXPECT_NE(log_text().find("[warning] wait for netcard init [state=0]\n"), std::string::npos);
  EXPECT_FALSE(cef_fake::state().initialized);
}

// SIGTERM while start-up waits for the network: start-up ends there, without the message box.
TEST_F(cashier_app_test, a_quit_while_waiting_for_the_network_ends_start_up_there) {
  system.network_answers = {false, false, false};
  startup_system_t seams = system.seams();
  // This sleep hook raises SIGTERM and blocks until the quit is recorded, so the check after the
  // first failed try sees the quit and stops before a second try.
  seams.sleep = [](std::chrono::milliseconds) {
    std::raise(SIGTERM);
    ASSERT_TRUE(test_support::wait_until([] { return win::session_end_requested(); }));
  };
  app = std::make_unique<CpclientApp>(app_core_t::ports_t{free_port(), 0}, seams);
  EXPECT_EQ(app->InitInstance(), FALSE);
  EXPECT_TRUE(app->ended_start_up_on_quit());
  EXPECT_EQ(system.network_tries, 1);
  EXPECT_TRUE(message_boxes().empty());
  EXPECT_NE(log_text().find("[warning] quit requested during start-up: start-up ends.\n"), std::string::npos);
  EXPECT_FALSE(cef_fake::state().initialized);
  EXPECT_EQ(app->ExitInstance(), 0);
}

TEST_F(cashier_app_test, the_network_coming_up_on_the_third_try_goes_on) {
  system.network_answers = {false, false, true};
  EXPECT_TRUE(start());
  // The network came up on the third try, so there are two sleeps, one per failure before it.
  EXPECT_EQ(system.sleeps, (std::vector<std::chrono::milliseconds>{10s, 10s}));
}

TEST_F(cashier_app_test, only_the_system_account_restarts_as_the_desktop_user) {
  // The line saying where the new copy's output goes, counted in the log so far.
  const auto restart_lines = [&] {
    if (!std::filesystem::exists(folder.file("a/b/log"))) return std::size_t{0};
    const std::string text = log_text();
    const std::string line = "started again as the desktop user: its standard input, output and error are /dev/null";
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  // A nullopt user makes the user lookup fail. goes_on is the expected start() result, restarts
  // says whether a restart is expected, and a non-empty restart_failure makes the restart fail
  // with that text.
  const struct {
    std::optional<std::wstring> user;
    bool display;
    bool goes_on;
    bool restarts;
    const char* logged;
    const char* restart_failure = "";
  } cases[] = {
      {L"alice", false, true, false, "process start with [user=alice]"},
      {L"root", true, true, false, "process start with [user=root]"},
      {L"root", false, false, true, "process start with [user=root]"},
      {L"SYSTEM", true, false, true, "process start with [user=system]"},
      {L"", true, false, true, "process start with [user=]"},
      {std::nullopt, true, false, false, "get process username fail,quit"},
      {L"root", false, false, true, "[error] no desktop session found: not started as its user",
       "no desktop session found"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake system so counters start at zero. The log files do build up
    // across cases, which is why counts are taken before each start.
    system = fake_system_t{};
    system.user = c.user;
    system.display = c.display;
    system.restart_failure = c.restart_failure;
    const std::size_t restart_lines_before = restart_lines();
    EXPECT_EQ(start(), c.goes_on) << c.logged;
    EXPECT_EQ(system.restarted_programs.size(), c.restarts ? 1u : 0u) << c.logged;
    if (!c.goes_on) {
      // Every stopping case has slept exactly once for 10 s and logged the administrator check.
      EXPECT_EQ(system.sleeps, std::vector<std::chrono::milliseconds>{10s}) << c.logged;
      EXPECT_NE(log_text().find("check process do not start with administrator"), std::string::npos);
    }
    EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.logged;
    // restart_failure defaults to "", so its first character is non-zero only when a failure text
    // is set.
    if (!*c.restart_failure) {
      EXPECT_EQ(log_text().find("no desktop session found"), std::string::npos) << c.logged;
    }
    // A restart line is added only when a restart was expected and did not fail.
    EXPECT_EQ(restart_lines(), restart_lines_before + (c.restarts && !*c.restart_failure ? 1 : 0)) << c.logged;
    EXPECT_EQ(cef_fake::state().initialized, false);
    cef_fake::reset();
  }
}

TEST_F(cashier_app_test, a_second_instance_wakes_the_first_and_ends) {
  // The first instance lives on the stack and holds the single-instance mutex until its
  // ExitInstance.
  CpclientApp first(app_core_t::ports_t{free_port(), 0}, system.seams());
  ASSERT_EQ(first.InitInstance(), TRUE);

  // The first instance's main window learns of the second through "notify_exists".
  const UINT notify_exists = RegisterWindowMessageW(L"notify_exists");
  int notified = 0;
  HWND window = first.m_pMainFrame->GetSafeHwnd();
  win::window_procedure original;
  // `original` is captured by reference, and it is set by the time any message reaches the lambda.
  original = win::subclass_window(window, [&](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == notify_exists) ++notified;
    return original(w, message, wparam, lparam);
  });

  CpclientApp second(app_core_t::ports_t{free_port(), 0}, system.seams());
  // The second instance finds the mutex taken, keeps no handle, and notifies the first window
  // exactly once.
  EXPECT_EQ(second.InitInstance(), FALSE);
  EXPECT_EQ(second.m_hInstanceMutex, nullptr);
  EXPECT_EQ(notified, 1);
  EXPECT_NE(log_text().find("[warning] main process already exist\n"), std::string::npos);
  EXPECT_EQ(second.ExitInstance(), 0);
  // The old procedure is restored before the locals the lambda refers to go out of scope.
  win::subclass_window(window, original);
  first.ExitInstance();
}

TEST_F(cashier_app_test, an_open_page_inspector_is_named_in_a_warning_at_start) {
  const std::string warning =
      "[warning] [web] debug=on: the page inspector listens on 127.0.0.1:9222 without authentication, any local "
      "account can drive the pages\n";
  // The absence check runs before debug is turned on, because the log keeps growing across both
  // starts.
  EXPECT_TRUE(start());
  EXPECT_EQ(log_text().find("page inspector"), std::string::npos) << "no inspector without [web] debug=on";
  folder.write_file("a/b/config/config.ini", "[web]\ndebug=on\n");
  EXPECT_TRUE(start());
  EXPECT_EQ(cef_fake::state().settings.remote_debugging_port, 9222);
  EXPECT_NE(log_text().find(warning), std::string::npos) << log_text();
}

TEST_F(cashier_app_test, an_engine_failure_ends_start_up_and_shutdown_stops_both_servers) {
  // With initialize refused, the file server is already listening but no main frame is made. So
  // the file server starts before the engine.
  cef_fake::state().refuse_initialize = true;
  CpclientApp& started = make_app();
  EXPECT_EQ(started.InitInstance(), FALSE);
  EXPECT_NE(log_text().find("[error] cef wedb init fail!\n"), std::string::npos);
  const std::string port = started.m_pAppCore->local_port();
  const int linkage_port = started.m_pAppCore->charge_linkage().bound_port();
  EXPECT_TRUE(port_listening(port));
  EXPECT_EQ(started.m_pMainFrame, nullptr);

  // Even after a failed start, ExitInstance stops both the file server and the charge linkage
  // server.
  started.ExitInstance();
  EXPECT_FALSE(port_listening(port));
  EXPECT_FALSE(port_listening(std::to_string(linkage_port)));
  EXPECT_NE(log_text("charge_linkage").find("charge linkage server stop."), std::string::npos);
}

TEST_F(cashier_app_test, shutdown_stops_the_tasks_the_engine_the_servers_and_frees_the_single_instance) {
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE);
  const std::string port = started.m_pAppCore->local_port();
  EXPECT_EQ(started.ExitInstance(), 0);

  EXPECT_FALSE(cef_fake::state().initialized);
  EXPECT_FALSE(port_listening(port));
  EXPECT_EQ(started.m_hInstanceMutex, nullptr);
  // Creating the named mutex again without ERROR_ALREADY_EXISTS shows that no one holds it after
  // shutdown.
  HANDLE again = CreateMutexW(nullptr, TRUE, L"app_cashier_mutex");
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
}

// A single-instance mutex that cannot be made (the session folder is open to other users, so no
// per-user object may live there) is no second start: it is logged and the console runs.
TEST_F(cashier_app_test, a_single_instance_mutex_that_cannot_be_made_is_logged_and_the_console_still_starts) {
  const auto session = folder.file("session");
  std::filesystem::create_directories(session);
  // perms::all opens the session folder to every user, so the single-instance mutex is not
  // created.
  std::filesystem::permissions(session, std::filesystem::perms::all);
  CpclientApp& started = make_app();
  ASSERT_EQ(started.InitInstance(), TRUE) << "not read as a second start";
  EXPECT_EQ(started.m_hInstanceMutex, nullptr);
  const std::string text = log_text("app_cashier");
  EXPECT_NE(text.find("[error] single instance mutex app_cashier_mutex not created [error=5], running without it\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("main process already exist"), std::string::npos);
  EXPECT_EQ(started.ExitInstance(), 0);
}

TEST_F(cashier_app_test, a_sub_process_exits_with_the_engines_status) {
  // EXPECT_EXIT runs the block in a child process. The fake engine's execute_process_result of 3
  // makes InitInstance end that process with code 3.
  EXPECT_EXIT(
      {
        cef_fake::state().execute_process_result = 3;
        make_app().InitInstance();
      },
      ::testing::ExitedWithCode(3), "");
}

// The page-load callbacks on a started application, with the GUI thread's clock in the test's hand.
class page_callback_test : public cashier_app_test {
 protected:
  void SetUp() override {
    cashier_app_test::SetUp();
    // The GUI clock reads `now`, so timers fire only when advance moves it.
    win::set_gui_clock([this] { return now; });
    ASSERT_EQ(make_app().InitInstance(), TRUE);
  }
  void TearDown() override {
    if (app) app->ExitInstance();
    cashier_app_test::TearDown();
  }
  // The clock moves first, then pending messages are pumped, so timers due by the new time run.
  void advance(std::chrono::milliseconds step) {
    now += step;
    win::pump_messages();
  }
  // A browser of the fake engine filed under `name`.
  CefRefPtr<cef_fake::fake_browser> browser_named(const std::string& name) {
    // Files the browser in the handler's registry under `name`; the handlers use "main" to find
    // the main page.
    auto browser = cef_fake::make_browser(app->m_pWeb->handler());
    app->m_pWeb->handler()->browsers.set(name, browser);
    return browser;
  }

  // Starts at the real time; only advance moves it after that.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(page_callback_test, a_main_frame_load_error_loads_the_page_again_after_5_s_without_blocking) {
  auto browser = browser_named("main");
  const auto handler = app->m_pWeb->handler();
  // The -105 code is logged as 4294967191, which is 2^32 − 105, the same bits read as an unsigned
  // 32-bit value.
  handler->OnLoadError(browser, browser->main_frame, -105, "name not resolved", "http://127.0.0.1:1/x.html");
  EXPECT_NE(log_text().find("load_error_handler is called,4294967191 | name not resolved | http://127.0.0.1:1/x.html"),
            std::string::npos);

  // At 4.9 s nothing has reloaded. At 5.0 s the failed url loads once, and 10 s more adds no
  // further reload.
  advance(4900ms);
  EXPECT_TRUE(browser->main_frame->loaded_urls.empty()) << "the retry waits 5 s";
  advance(100ms);
  EXPECT_EQ(browser->main_frame->loaded_urls, std::vector<std::string>{"http://127.0.0.1:1/x.html"});
  advance(10s);
  EXPECT_EQ(browser->main_frame->loaded_urls.size(), 1u) << "one retry per failure";
}

TEST_F(page_callback_test, sub_frame_and_aborted_load_errors_are_not_retried) {
  auto browser = browser_named("main");
  auto frame = browser->add_frame(2, "http://127.0.0.1:1/ad.html", "http://127.0.0.1:1");
  const auto handler = app->m_pWeb->handler();
  handler->OnLoadError(browser, frame, -105, "name not resolved", "http://127.0.0.1:1/ad.html");
  // An ERR_ABORTED error on the main frame is neither retried nor logged, just like the sub-frame
  // error above it.
  handler->OnLoadError(browser, browser->main_frame, ERR_ABORTED, "aborted", "http://127.0.0.1:1/x.html");
  advance(6s);
  EXPECT_TRUE(browser->main_frame->loaded_urls.empty());
  EXPECT_EQ(log_text().find("load_error_handler is called"), std::string::npos);
}

TEST_F(page_callback_test, load_complete_tells_the_main_page_and_the_main_window_which_page_loaded) {
  std::vector<WPARAM> page_loaded;
  HWND window = app->m_pMainFrame->GetSafeHwnd();
  win::window_procedure original;
  original = win::subclass_window(window, [&](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAGE_LOADED) page_loaded.push_back(wparam);
    return original(w, message, wparam, lparam);
  });
  auto main_page = browser_named("main");
  const std::string main_url = app->m_pAppCore->page_host().main_url;

  const struct {
    std::string url;
    std::vector<WPARAM> posted;
    bool pushed;
    const char* logged;
  } cases[] = {
      {main_url + "?t=1", {1}, true, "load_complete_handler find index url."},
      {"http://127.0.0.1:1/html/hoverBall.html", {2}, false, "load_complete_handler not find index url."},
      {"http://127.0.0.1:1/other.html", {}, false, nullptr},
  };
  for (const auto& c : cases) {
    page_loaded.clear();
    // Clearing the lists lets each case check only what its own load produced.
    main_page->main_frame->executed.clear();
    app->load_complete_handler(c.url);
    // Pumping delivers the posted WM_PAGE_LOADED to the subclass before the check.
    win::pump_messages();
    EXPECT_EQ(page_loaded, c.posted) << c.url;
    EXPECT_EQ(!main_page->main_frame->executed.empty(), c.pushed) << c.url;
    if (c.logged) {
      EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.url;
    }
    // Every url logs the call line and then its load line, in that order.
    EXPECT_TRUE(logged_in_order({"load_complete_handler is called, url = " + c.url, "load url=" + c.url})) << c.url;
  }
  EXPECT_EQ(app->m_strViewMode().get().empty(), false) << "the main page's load sets the view mode";
  win::subclass_window(window, original);
}

TEST_F(page_callback_test, the_create_page_callback_keeps_the_last_real_url) {
  // A "blank" url leaves the main page url in place, while a real url replaces it.
  app->on_create_page("main", "blank", 800, 600);
  EXPECT_EQ(app->m_pMainFrame->m_strPageUrl, app->m_pAppCore->page_host().main_url);
  app->on_create_page("main", "http://127.0.0.1:1/next.html", 800, 600);
  EXPECT_EQ(app->m_pMainFrame->m_strPageUrl, "http://127.0.0.1:1/next.html");
}

}  // namespace

// The application core: channel, periodic tasks on a manual clock, the upgrade watch, the
// start of the local services and the server settings. These tests create the machine-wide
// upgrade event, so ctest runs them one at a time.
#include "app_cashier/app_core.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/core/handles.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/object_names.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/session.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/manual_clock.h"
#include "tests/support/named_object_attacks.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_http.h"
#include "tests/support/text_count.h"

namespace {

using namespace std::chrono_literals;

// A port that is free now and whose successor is free too.
int free_port_pair() {
  // Binding to port 0 lets the system pick a free port, which is closed again so the core can take
  // it. The loop repeats until port + 1 can also be bound. 65535 is excluded because it has no
  // successor.
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    const int port = ntohs(address.sin_port);
    if (port < 65535 && test_support::held_port(AF_INET, port + 1).bound()) return port;
  }
}

// Joins every file in folder/log whose name starts with "channel-". rfind with position 0 is a
// prefix test, so "app_cashier" matches "app_cashier-..." files only.
std::string read_logs(const std::filesystem::path& folder, const std::string& channel) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "log")) {
    if (entry.path().filename().string().rfind(channel + "-", 0) != 0) continue;
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

// Only the exact value 1 of config.channel selects the partner edition. "01" and 0 do not, and
// neither does a missing file.
TEST(app_core_channel_test, the_partner_edition_follows_config_channel) {
  const struct {
    const char* ini;
    bool partner;
  } cases[] = {{"", false}, {"[config]\nchannel=1\n", true}, {"[config]\nchannel=0\n", false},
               {"[config]\nchannel=01\n", false}};
  for (const auto& c : cases) {
    test_support::temp_app_dir app_dir;
    app_dir.write_file("config/config.ini", c.ini);
    {
      // The core lives in its own block, so it is destroyed before its log is read.
      app_core_t core({free_port_pair(), 0});
      EXPECT_EQ(core.partner_channel(), c.partner) << c.ini;
    }
    const std::string expected = c.partner ? "[info] now is running in wsk channel\n"
                                           : "[info] now is running in zorvik channel\n";
    EXPECT_NE(read_logs(app_dir.path(), "app_cashier").find(expected), std::string::npos) << c.ini;
  }
}

class app_core_test : public test_support::gui_thread_test {
 protected:
  // The executable's folder two levels below the shared "config" and the service settings.
  void SetUp() override {
    // Setting the app folder to folder/a/b/ makes "../../config" resolve to folder/config, the
    // shared config the core reads.
    gui_thread_test::SetUp();
    std::filesystem::create_directories(folder.file("a/b"));
    sys_util::set_app_dir_for_testing(utf8_to_wstring(folder.file("a/b/").string()));
  }
  void TearDown() override {
    // Closes the upgrade event if the test created one, so the next test starts without it.
    if (upgrade_event) CloseHandle(upgrade_event);
    gui_thread_test::TearDown();
  }
  void write_app_file(const std::string& relative, const std::string& text) {
    folder.write_file("a/b/" + relative, text);
  }
  void announce_upgrade() {
    // A manual-reset, unsignaled event under the name the upgrade watch looks for. Its existence
    // is what the tests use to announce an upgrade.
    upgrade_event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\ZaredeRevarar");
    ASSERT_NE(upgrade_event, nullptr);
  }
  // The service-settings program beside the shared config: a shell script of `body`.
  void write_service_settings(const std::string& body) {
    // Placed beside the shared config, two levels above the app folder. owner_all makes the script
    // executable.
    folder.write_file("qysvcset64.exe", "#!/bin/sh\n" + body);
    std::filesystem::permissions(folder.file("qysvcset64.exe"), std::filesystem::perms::owner_all);
  }

  HANDLE upgrade_event = nullptr;
};

// A core on a manual clock whose main page is not "mainIndex", so that its upgrade watch starts the
// service settings and asks to end (`quit`). Its tasks are not started yet.
struct side_page_core {
  // A main page named "side_message" rather than "mainIndex" sends the watch down the
  // service-settings path.
  side_page_core() {
    core.set_quit_main_process([this] { quit = true; });
    core.api().bind_main_web(R"({"wnd_id":"side_message"})");
  }
  // The clock is declared before the core, so the core is built while the manual clock is already
  // set. quit is atomic because the pool thread sets it.
  test_support::manual_clock clock{"CST-8", 2026, 12, 12, 11, 40, 5};
  app_core_t core{{free_port_pair(), 0}};
  std::atomic<bool> quit{false};
};

TEST_F(app_core_test, the_five_second_task_keeps_f5_in_step_with_the_setting) {
  test_support::manual_clock clock("CST-8", 2026, 12, 12, 11, 40, 5);
  write_app_file("config/config.ini", "[web]\nenable_f5=on\n");
  app_core_t core({free_port_pair(), 0});
  // -1 means the handler was never called.
  std::atomic<int> f5{-1};
  core.set_f5_enabled_handler([&](bool enabled) { f5 = enabled; });
  core.tasks().start();
  // At 29 s the first run has not happened yet.
  test_support::advance_and_run(clock, core.tasks(), 29s);
  EXPECT_EQ(f5, -1) << "first run 30 s after the core was built";
  test_support::advance_and_run(clock, core.tasks(), 1s);
  EXPECT_EQ(f5, 1);
  write_app_file("config/config.ini", "[web]\nenable_f5=off\n");
  test_support::advance_and_run(clock, core.tasks(), 5s);
  EXPECT_EQ(f5, 0);
  write_app_file("config/config.ini", "[web]\nenable_f5=ON\n");
  test_support::advance_and_run(clock, core.tasks(), 5s);
  // "ON" turns F5 off, because only the exact text "on" enables it.
  EXPECT_EQ(f5, 0) << "only the exact text on enables F5";
  core.tasks().stop();
}

TEST_F(app_core_test, the_print_manager_starts_after_3_s_and_the_tasks_keep_their_intervals) {
  test_support::manual_clock clock("CST-8", 2026, 12, 12, 11, 40, 5);
  write_app_file("config/config.ini", "[log]\nlevel=1\n");
  const auto app_folder = folder.file("a/b");
  {
    app_core_t core({free_port_pair(), 0});
    // The periodic task starts the print manager that this call sets, and only at 3 s.
    core.start_local_services();  // sets the print manager
    std::mutex debug_mutex;
    std::string debug_output;
    auto debug_text = [&] {
      std::lock_guard lock(debug_mutex);
      return debug_output;
    };
    // The debug sink collects debug output under a mutex, because the pool thread writes to it.
    // The previous sink is restored afterwards.
    const auto previous_sink = win::set_debug_sink([&](std::string_view text) {
      std::lock_guard lock(debug_mutex);
      debug_output += text;
    });
    core.tasks().start();
    test_support::advance_and_run(clock, core.tasks(), 2s);
    // Flushed first so the per-day log files hold the lines before they are read.
    logger::sink::flush_all_per_day_files();
    EXPECT_EQ(read_logs(app_folder, "invoice").find("invoice print manager start."), std::string::npos);
    EXPECT_EQ(debug_text(), "");
    test_support::advance_and_run(clock, core.tasks(), 1s);
    logger::sink::flush_all_per_day_files();
    EXPECT_NE(read_logs(app_folder, "invoice").find("[info] invoice print manager start.\n"), std::string::npos);
    EXPECT_EQ(debug_text(), "manager start\n");
    win::set_debug_sink(previous_sink);

    test_support::advance_and_run(clock, core.tasks(), 26s);  // 29 s after the core was built
    logger::sink::flush_all_per_day_files();
    EXPECT_EQ(test_support::count_of(read_logs(app_folder, "app_cashier"), "clear memory..."), 0u);
    // Seven 5 s steps: the clock reads 34, 39, ... 64 s.
    for (int step = 0; step < 7; ++step) test_support::advance_and_run(clock, core.tasks(), 5s);
    core.tasks().stop();
  }
  // Read after the core's block has ended and its tasks have stopped.
  const std::string log = read_logs(app_folder, "app_cashier");
  EXPECT_EQ(test_support::count_of(log, "[debug] clear memory...\n"), 7u) << "once in every step";
  EXPECT_EQ(test_support::count_of(log, "[debug] send lol cache_data to tarnmon...\n"), 2u) << "at 34 and 30 s later";
}

// The clock passes 40 s before the pool starts. Each overdue task runs once at start rather than
// once per missed interval, so there are two clears in total and one cache send.
TEST_F(app_core_test, tasks_due_during_a_long_start_up_run_as_soon_as_the_pool_starts) {
  test_support::manual_clock clock("CST-8", 2026, 12, 12, 11, 40, 5);
  write_app_file("config/config.ini", "[log]\nlevel=1\n[web]\nenable_f5=on\n");
  const auto app_folder = folder.file("a/b");
  std::atomic<int> f5{-1};
  {
    app_core_t core({free_port_pair(), 0});
    core.start_local_services();  // sets the print manager
    core.set_f5_enabled_handler([&](bool enabled) { f5 = enabled; });
    // Nothing runs during these 40 s because the pool is not started yet.
    clock.advance(40s);  // start-up waiting for the network
    core.tasks().start();
    test_support::run_due_tasks(core.tasks());
    EXPECT_EQ(f5, 1);
    test_support::advance_and_run(clock, core.tasks(), 5s);
    core.tasks().stop();
  }
  // Flushed outside the block because the print manager outlives the core.
  logger::sink::flush_all_per_day_files();  // the print manager lives on
  EXPECT_NE(read_logs(app_folder, "invoice").find("[info] invoice print manager start.\n"), std::string::npos);
  const std::string log = read_logs(app_folder, "app_cashier");
  EXPECT_EQ(test_support::count_of(log, "[debug] clear memory...\n"), 2u) << "at once, then 5 s later";
  EXPECT_EQ(test_support::count_of(log, "[debug] send lol cache_data to tarnmon...\n"), 1u);
}

TEST_F(app_core_test, the_upgrade_watch_asks_the_cafe_server_once_when_the_main_page_is_mainIndex) {
  std::atomic<int> asked{0};
  // A local HTTP server answers /upgrade_version with a fixed JSON body and counts how often it is
  // asked.
  httplib::Server cafe;
  cafe.Get("/upgrade_version", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(R"({"version":"2.0"})", "application/json");
  });
  const int cafe_port = cafe.bind_to_any_port("127.0.0.1");
  std::thread cafe_thread([&] { cafe.listen_after_bind(); });

  // A plain window plays the main window. Its subclass records the text that the upgrade message's
  // wparam points to.
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"AppCoreTest";
  RegisterClassExW(&window_class);
  HWND main_window = CreateWindowExW(0, L"AppCoreTest", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::vector<std::string> upgrades;
  win::subclass_window(main_window, [&](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == zorvik::WM_CASHIER_UPGRADE) upgrades.emplace_back(reinterpret_cast<const char*>(wparam));
    return DefWindowProcW(w, message, wparam, lparam);
  });

  test_support::manual_clock clock("CST-8", 2026, 12, 12, 11, 40, 5);
  {
    app_core_t core({free_port_pair(), 0});
    // Written to folder/config, the shared config seen from the app folder. apiport is the local
    // server's port.
    folder.write_file("config/config.toml", "[config]\nserverip = \"127.0.0.1\"\napiport = " +
                                                std::to_string(cafe_port) + "\n");
    // The registry store folder is set only around read_server_config, then reset.
    win::registry::set_store_dir(folder.file("registry"));
    core.read_server_config();
    win::registry::set_store_dir(std::nullopt);
    core.set_main_window(main_window);
    core.api().bind_main_web(R"({"wnd_id":"mainIndex"})");
    core.tasks().start();
    // Ten seconds with no event yield no request.
    test_support::advance_and_run(clock, core.tasks(), 10s);
    EXPECT_EQ(asked, 0) << "no event, no request";

    announce_upgrade();
    // The clock moves 5 s without running tasks here. pump_until then delivers the window message
    // sent to this thread.
    clock.advance(5s);  // the task waits 1.5 s, asks, and sends to the main window
    EXPECT_TRUE(pump_until([&] { return !upgrades.empty(); }));
    EXPECT_EQ(upgrades, std::vector<std::string>{R"({"version":"2.0"})"});

    // Later looks find the same event yet ask the server no more.
    test_support::run_due_tasks(core.tasks());
    test_support::advance_and_run(clock, core.tasks(), 5s);
    test_support::advance_and_run(clock, core.tasks(), 5s);
    EXPECT_EQ(asked, 1) << "the announcement is acted on once";
    core.tasks().stop();
  }
  // The server is stopped and its thread joined only after the core is gone.
  cafe.stop();
  cafe_thread.join();
  UnregisterClassW(L"AppCoreTest", nullptr);
}

TEST_F(app_core_test, the_upgrade_watch_launches_the_service_settings_for_another_main_page) {
  const auto marker = folder.file("started");
  // The script writes its arguments to a temporary file, then renames it. The marker therefore
  // appears only once its content is complete.
  write_service_settings("echo \"$@\" > '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" +
                         marker.string() + "'\n");
  side_page_core side;
  announce_upgrade();
  side.core.tasks().start();
  // At 9 s there is no quit. At 10 s the first look sees the event and asks to end.
  test_support::advance_and_run(side.clock, side.core.tasks(), 9s);
  EXPECT_FALSE(side.quit) << "the first look is 10 s after the core was built";
  test_support::advance_and_run(side.clock, side.core.tasks(), 1s);
  EXPECT_TRUE(side.quit);
  // Waits up to 2000 × 10 ms = 20 s for the launched script.
  for (int wait = 0; wait < 2000 && !std::filesystem::exists(marker); ++wait) std::this_thread::sleep_for(10ms);
  std::ifstream started(marker);
  std::string arguments;
  std::getline(started, arguments);
  // The service settings are started with the single argument "-autorun".
  EXPECT_EQ(arguments, "-autorun");
  side.core.tasks().stop();
}

// A folder of the other account's in /dev/shm (links and renames start there) and a file of another
// root program's there that every account may read and write (its semaphore).
struct other_accounts_places {
  // The row number keeps each row's folder and file names apart. O_EXCL makes `made` false when
  // the file already exists. fchmod sets 0666 regardless of umask, and the file is given 32 bytes.
  explicit other_accounts_places(int row)
      : folder(test_support::make_other_users_folder("/dev/shm/zorvik-test-other-" + std::to_string(row))),
        foreign("/dev/shm/sem.zorvik-test-" + std::to_string(row)) {
    const int fd = ::open(foreign.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    made = !folder.empty() && fd >= 0 && ::fchmod(fd, 0666) == 0 && ::ftruncate(fd, 32) == 0;
    if (fd >= 0) ::close(fd);
  }
  // Removes both places even when the row failed partway.
  ~other_accounts_places() {
    ::unlink(foreign.c_str());
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::string foreign;
  bool made = false;
};

// Another account's moves on the upgrade event's files before root's event exists (files of its
// own or another root program's put under the name), and its own event of that name: none is an
// upgrade, so the console neither asks a server nor starts the service settings.
TEST_F(app_core_test, no_move_of_another_account_announces_an_upgrade) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another account";
  const std::string event_file = win::shared_object_path(L"Global\\ZaredeRevarar", win::object_kind::event).path;
  const auto marker = folder.file("started");
  write_service_settings("touch '" + marker.string() + "'\n");
  // The other account's event lives in its own session folder. The child creates it signaled,
  // reports whether it succeeded, and holds it until released.
  const std::string other_session = test_support::make_other_users_folder("/dev/shm/zorvik-test-other-session");
  ASSERT_FALSE(other_session.empty());
  test_support::child_as_user own_event(test_support::other_user, [&](const test_support::child_as_user::link_t& link) {
    win::set_session_directory(other_session);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, L"Global\\ZaredeRevarar");
    link.report(event ? 1 : 0);
    link.wait_for_release();
    return 0;
  });
  ASSERT_EQ(own_event.report(), 1) << "the other account makes the event of its own";
  for (const auto& attack : test_support::attacks_before_the_object) {
    SCOPED_TRACE(attack.what);
    // The row number is the entry's index within the table.
    other_accounts_places places(static_cast<int>(&attack - test_support::attacks_before_the_object));
    ASSERT_TRUE(places.made);
    // Runs this row's move against the event's file, using the row's folder and shared file.
    auto attacker = test_support::attack_named_object(attack, event_file, places.folder, places.foreign);
    // A report of 0 means the other account could not place its file under the event's name.
    EXPECT_EQ(attacker->report(), 0) << "another account put a file under root's name";
    ::unlink(places.foreign.c_str());  // its program is done with it
    side_page_core side;
    side.core.tasks().start();
    // Two looks, at 10 s and 15 s. Neither may end the process or run the script.
    test_support::advance_and_run(side.clock, side.core.tasks(), 10s);
    test_support::advance_and_run(side.clock, side.core.tasks(), 5s);
    side.core.tasks().stop();
    EXPECT_FALSE(side.quit);
    EXPECT_FALSE(std::filesystem::exists(marker));
    attacker->finish();
    ::unlink(event_file.c_str());  // what the other account left, where it could
    ::unlink((event_file + ".guard").c_str());
  }
  EXPECT_EQ(own_event.finish(), 0);
  std::filesystem::remove_all(other_session);
}

// Root's upgrade event, whatever another account does to its files while it lives (links, locks,
// holds them open): the watch sees it at its next look.
TEST_F(app_core_test, no_move_of_another_account_hides_the_upgrade_event) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another account";
  const std::string event_file = win::shared_object_path(L"Global\\ZaredeRevarar", win::object_kind::event).path;
  write_service_settings("");
  for (const auto& attack : test_support::attacks_on_a_live_object) {
    SCOPED_TRACE(attack.what);
    other_accounts_places places(static_cast<int>(&attack - test_support::attacks_on_a_live_object));
    ASSERT_TRUE(places.made);
    // Root's event is created anew each row and closed at the row's end.
    announce_upgrade();
    auto attacker = test_support::attack_named_object(attack, event_file, places.folder, places.foreign);
    EXPECT_EQ(attacker->report(), 0) << "another account reached a file of root's event";
    side_page_core side;
    side.core.tasks().start();
    test_support::advance_and_run(side.clock, side.core.tasks(), 10s);
    side.core.tasks().stop();
    // quit shows the watch saw root's event despite the other account's move.
    EXPECT_TRUE(side.quit) << "the event was seen";
    attacker->finish();
    CloseHandle(upgrade_event);
    upgrade_event = nullptr;
  }
}

// The upgrade event's lock held by another process of the user's: each look gives up instead of
// holding the pool thread, says so once while it lasts, and the watch sees the event once the
// lock is let go.
TEST_F(app_core_test, a_held_lock_of_the_upgrade_event_holds_no_pool_thread) {
  const std::string guard_file =
      win::shared_object_path(L"Global\\ZaredeRevarar", win::object_kind::event).path + ".guard";
  // The guard file beside the event's file, locked exclusively by this process, plays another
  // process of the same user holding the lock.
  const int holder = ::open(guard_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0) << guard_file;
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  write_service_settings("");
  side_page_core side;
  side.core.tasks().start();
  // Two looks fail to open the event, yet the warning below is logged only once.
  test_support::advance_and_run(side.clock, side.core.tasks(), 10s);
  test_support::advance_and_run(side.clock, side.core.tasks(), 5s);
  logger::sink::flush_all_per_day_files();
  const std::string log = read_logs(folder.file("a/b"), "app_cashier");
  EXPECT_EQ(test_support::count_of(log, "[warning] upgrade event not opened [error=1460]\n"), 1u);
  ::close(holder);
  announce_upgrade();
  test_support::advance_and_run(side.clock, side.core.tasks(), 5s);
  EXPECT_TRUE(side.quit) << "the event is seen once the lock is let go";
  side.core.tasks().stop();
}

TEST_F(app_core_test, start_local_services_takes_the_next_free_port_and_starts_the_servers) {
  write_app_file("html/index.html", "<html>index</html>");
  // The first port is taken in each family in turn, and the core must move on to first + 1 either
  // way.
  for (int family : {AF_INET, AF_INET6}) {
    const int first = free_port_pair();
    test_support::held_port taken(family, first);
    ASSERT_TRUE(taken.bound());
    // Kept outside the block to check after the core is destroyed that the port no longer listens.
    int linkage_port = 0;
    {
      app_core_t core({first, 0});
      EXPECT_TRUE(core.start_local_services());
      EXPECT_EQ(core.local_port(), std::to_string(first + 1)) << "family " << family;
      EXPECT_NE(core.print_manager(), nullptr);

      httplib::Client pages("127.0.0.1", first + 1);
      auto page = pages.Get("/html/index.html");
      ASSERT_TRUE(page);
      EXPECT_EQ(page->body, "<html>index</html>");
      linkage_port = core.charge_linkage().bound_port();
      httplib::Client linkage("127.0.0.1", linkage_port);
      auto reply = linkage.Post("/process_orders", "", "application/json");
      ASSERT_TRUE(reply);
      // Without a staff sign-in the linkage answers 503.
      EXPECT_EQ(reply->status, 503);
    }
    EXPECT_FALSE(sys_util::is_port_listening(static_cast<std::uint16_t>(first + 1))) << "stopped with the core";
    EXPECT_FALSE(sys_util::is_port_listening(static_cast<std::uint16_t>(linkage_port))) << "stopped with the core";
  }
}

TEST_F(app_core_test, a_staff_sign_in_through_the_page_api_reaches_the_charge_linkage) {
  app_core_t core({free_port_pair(), 0});
  core.start_local_services();
  // After the staff ticket is bound, the same request that gave 503 without a sign-in now gives
  // 200.
  core.api().bind_staff_ticket(R"({"id":"7","ticket":"T-123456"})");
  httplib::Client linkage("127.0.0.1", core.charge_linkage().bound_port());
  auto reply = linkage.Post("/process_orders", "", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(app_core_test, the_page_host_start_runs_the_page_api_job_worker) {
  app_core_t core({free_port_pair(), 0});
  // A ping request is a job: its answer arrives once the worker runs.
  std::promise<void> ran;
  // The promise is fulfilled when the ping's answer reaches the browser, which happens only once
  // the worker runs.
  core.api().set_to_browser([&](const std::string&) { ran.set_value(); });
  core.api().ping("ping", R"({"ips":[]})");
  // Starting the page host starts the job worker. The wait below allows up to 10 s.
  core.page_host().start([](const std::string&, const std::string&, const int&, const int&) {}, "9980");
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(app_core_test, read_server_config_takes_config_toml_and_the_cafe_identity) {
  folder.write_file("config/config.toml", "[config]\nserverip = \"10.1.2.3\"\nhttpport = 9000\n");
  // A .reg text file in the registry store folder supplies the identity values read into bar_id
  // and bar_name.
  folder.write_file("registry/HKEY_LOCAL_MACHINE.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}]\n"
                    "\"nid\"=\"1001\"\n\"nname\"=\"网吧\"\n");
  win::registry::set_store_dir(folder.file("registry"));
  app_core_t core({free_port_pair(), 0});
  core.read_server_config();
  win::registry::set_store_dir(std::nullopt);
  EXPECT_EQ(core.server_ip(), "10.1.2.3");
  EXPECT_EQ(core.http_port(), "9000");
  // apiport is missing, so the default "16520" is used, while httpport is taken from the file.
  EXPECT_EQ(core.api_port(), "16520");
  EXPECT_EQ(core.bar_id(), "1001");
  EXPECT_EQ(core.bar_name(), "网吧") << "UTF-8, as pages take it";
  logger::sink::flush_all_per_day_files();
  EXPECT_NE(read_logs(folder.file("a/b"), "app_cashier").find("[warning] read config.toml[10.1.2.3:9000] okay\n"),
            std::string::npos);
}

TEST_F(app_core_test, the_partner_edition_reads_no_server_config) {
  write_app_file("config/config.ini", "[config]\nchannel=1\n");
  app_core_t core({free_port_pair(), 0});
  // The partner edition skips reading config.toml, so a missing file throws nothing and http_port
  // stays empty rather than "16510".
  EXPECT_NO_THROW(core.read_server_config()) << "config.toml is missing and not needed";
  EXPECT_EQ(core.http_port(), "");
}

}  // namespace

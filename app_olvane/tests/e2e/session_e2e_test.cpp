// The running olvane as the user meets it on the desktop: second starts from the program's and
// the services' icons, the tray icon and its menu, and every way the program ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "platform/win/messages.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/shell.h"
#include "platform/win/window.h"
#include "tests/support/e2e/program_copies.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/other_user.h"
#include "tests/support/quit_signals.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

class session_e2e_test : public olvane_test {
 protected:
  // A second copy started with `args`: it must end on its own.
  void second_start(const std::vector<std::string>& args) {
    EXPECT_TRUE(start(args).wait_exit(60s)) << "the second copy did not end";
  }

  // The pushes of `type` to the main page, as written.
  std::vector<std::string> pushes_of(const std::string& type) const {
    std::vector<std::string> found;
    for (const auto& text : driver->received("main", "AppCallback"))
      if (text.find("\"type\":\"" + type + "\"") != std::string::npos) found.push_back(text);
    return found;
  }

  bool wait_for_pushes(const std::string& type, std::size_t count, std::chrono::milliseconds limit = 30s) const {
    return test_support::wait_until([&] { return pushes_of(type).size() >= count; }, limit);
  }

  // Starts a desktop entry as the desktop does when the user double-clicks it.
  // The started program inherits gio's output; sent elsewhere, only gio itself is waited for.
  static bool launch(const fs::path& entry) {
    return run_tool({"sh", "-c", "exec gio launch \"$1\" >/dev/null 2>&1", "sh", entry.string()}).status == 0;
  }

  // No crash dump was written.
  bool no_dump() const {
    const fs::path dumps = folder->exe_dir() / "Dump";
    return !fs::exists(dumps) || fs::is_empty(dumps);
  }

  void fill_the_log_disk() const {
    std::ofstream out(folder->exe_dir() / "log" / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }

  // Some 250 kB of log lines: more than a log file keeps for a retry, so that on a full disk
  // lines are both held and lost.
  void log_more_than_a_file_keeps() {
    const std::string padding(200, 'p');
    for (int number = 0; number < 1000; ++number) {
      ASSERT_NE(call("get_sys_resolution_ratio", padding + std::to_string(number)), "<no reply>")
          << "the program stopped answering";
    }
  }

  // SIGTERM on a full log disk: status 0, no dump, and the lines held counted on the program's
  // standard error in one readable line.
  void expect_a_quit_that_counts_the_lines_lost(olvane_process& program) {
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0);
    EXPECT_TRUE(no_dump());
    const std::string output = read_text(folder->program_output());
    static const std::regex count_line(
        R"((?:^|\n)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[error\] \d+ log lines lost: writing app_olvane-\d{8}\.log )"
        R"(failed \(No space left on device\)\n)");
    EXPECT_TRUE(std::regex_search(output, count_line)) << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  }

  static bool no_mapping(const wchar_t* name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (mapping) CloseHandle(mapping);
    return mapping == nullptr;
  }
};

TEST_F(session_e2e_test, a_second_start_hands_its_request_to_the_running_copy) {
  olvane_process& first = start_until_loaded();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(main_page_hidden());

  second_start({});
  EXPECT_TRUE(wait_for_pushes("tray_dbclick", 1)) << "no tray_dbclick push";
  EXPECT_EQ(pushes_of("tray_dbclick").front(), R"({"type":"tray_dbclick"})");
  const auto window = shown_main_page_window(first.pid());
  ASSERT_TRUE(window) << "the main page was not shown";
  // Shown, it is kept below the other windows and off the taskbar, on the whole screen.
  EXPECT_TRUE(has_state(*window, "BELOW")) << "states: " << testing::PrintToString(window_states(*window));
  EXPECT_TRUE(has_state(*window, "SKIP_TASKBAR"));
  EXPECT_EQ(window_rect(*window), (screen_rect{0, 0, 1920, 1080}));
  // The screen shows the page (the probe page is white), not an unpainted window.
  EXPECT_TRUE(test_support::wait_until([&] { return desktop->colour_at(960, 540) == "#FFFFFF"; }, 15s))
      << "the screen's centre shows " << desktop->colour_at(960, 540);
  EXPECT_TRUE(wait_for_log("main process already exist"));

  second_start({"command", "reward_waiter"});
  EXPECT_TRUE(wait_for_pushes("pendant", 1)) << "no pendant push";
  EXPECT_EQ(pushes_of("pendant").front(), R"({"item":"reward_waiter","type":"pendant"})");

  second_start({"command", "no_such_service"});
  second_start({"command", "reward_waiter"});  // what came before it has been handled
  ASSERT_TRUE(wait_for_pushes("pendant", 2));
  EXPECT_EQ(pushes_of("pendant").size(), 2u) << "an unknown key pushed something";

  // The desktop shortcut made at start-up, and a service shortcut, start the program as a user's
  // double click does.
  const auto shortcut = wait_for_desktop_shortcut();
  ASSERT_TRUE(shortcut) << "no desktop shortcut";
  ASSERT_TRUE(launch(*shortcut));
  EXPECT_TRUE(wait_for_pushes("tray_dbclick", 2)) << "the shortcut's start did not reach the running copy";

  const fs::path service = folder->root() / "reward_waiter.desktop";
  ASSERT_EQ(save_shell_link({folder->executable().wstring(), {L"command", L"reward_waiter"}, L"", L"",
                                  folder->exe_dir().wstring()},
                                 service.wstring()),
            0);
  ASSERT_TRUE(launch(service));
  EXPECT_TRUE(wait_for_pushes("pendant", 3)) << "the service shortcut's start did not reach the running copy";
}

// Another local user plants the names the program's own objects had in the shared /dev/shm
// before the program starts: an empty file as the mutex's guard (": >" is enough), files open to
// all as the mutex and the blocks, a link as the user block's guard. The program, run as an
// ordinary user, still starts, holds its objects in its own folder and serves a second start.
TEST_F(session_e2e_test, names_another_user_planted_before_the_start_neither_stop_the_program_nor_take_its_objects) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to run the program as one user and plant as another";
  const uid_t user = test_support::other_user;
  const std::string shm = "/dev/shm/zorvik.u" + std::to_string(user);
  const fs::path objects = folder->root() / "session" / "objects";
  const int planted = test_support::run_as(test_support::third_user, [&] {
    auto file = [](const std::string& path, mode_t mode) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
      return fd >= 0 && fchmod(fd, mode) == 0 && close(fd) == 0;
    };
    const bool all = file(shm + ".mutex.app_olvane_mutex.guard", 0644) && file(shm + ".mutex.app_olvane_mutex", 0666) &&
                     symlink("/etc/hostname", (shm + ".map.ZorvikUser.guard").c_str()) == 0 &&
                     file(shm + ".map.ZorvikUser", 0666) && file(shm + ".map.app_olvane", 0666) &&
                     file(shm + ".map.mainframe_olvane", 0666);
    // Where the program's objects live now, the planter cannot reach.
    const bool kept_out = !file((objects / "mutex.app_olvane_mutex.guard").string(), 0666);
    return all && kept_out ? 0 : 1;
  });
  ASSERT_EQ(planted, 0);
  // The run folder (its home, session folder, logs) is the user's.
  for (const auto& entry : fs::recursive_directory_iterator(folder->root()))
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  ASSERT_EQ(lchown(folder->root().c_str(), user, user), 0);

  olvane_process& first = start({}, user);
  ASSERT_TRUE(driver->wait_for_page("main")) << "the program did not start";
  EXPECT_TRUE(start({}, user).wait_exit(60s)) << "the second copy did not end";
  EXPECT_TRUE(wait_for_log("main process already exist")) << "the second copy did not find the first";
  EXPECT_FALSE(first.wait_exit(0ms)) << "the first copy ended";
  EXPECT_EQ(folder->log().find("not created"), std::string::npos);

  // The user block as the program made it, in the user's own folder.
  std::ifstream block(objects / "map.ZorvikUser", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(block)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("0") + std::string(31, '\0'));
  struct stat info {};
  ASSERT_EQ(stat((objects / "map.ZorvikUser").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A page names its shortcut as on Windows ("x.lnk"); the desktop gets an entry it can start,
// showing the program's icon picture.
TEST_F(session_e2e_test, a_shortcut_a_page_makes_is_a_desktop_entry_that_starts_its_service) {
  start_until_loaded();
  Json::Value request(Json::objectValue);
  request["lnk_file_dir"] = folder->desktop_dir().string();
  request["lnk_file_name"] = "x.lnk";
  request["exc_file_path"] = folder->executable().string();
  request["exc_file_dir"] = folder->exe_dir().string();
  request["exc_params"] = "call_admin";
  request["lnk_desc"] = "呼叫网管";
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  EXPECT_EQ(call("create_desk_shortcut", Json::writeString(compact, request)),
            R"({"code":0,"data":"\"fail\"","msg":"fail"})");
  const fs::path entry = folder->desktop_dir() / "x.desktop";
  ASSERT_TRUE(fs::exists(entry)) << "no x.desktop";
  EXPECT_FALSE(fs::exists(folder->desktop_dir() / "x.lnk"));
  const tool_result info = run_tool({"gio", "info", "-a", "standard::content-type", entry.string()});
  EXPECT_NE(info.output.find("standard::content-type: application/x-desktop\n"), std::string::npos) << info.output;
  const std::string icon = (folder->exe_dir() / "resources" / "190.png").string();
  EXPECT_NE(read_text(entry).find("\nIcon=" + icon + "\n"), std::string::npos) << read_text(entry);

  ASSERT_TRUE(launch(entry));
  EXPECT_TRUE(wait_for_pushes("pendant", 1)) << "the shortcut's start did not reach the running copy";
  EXPECT_EQ(pushes_of("pendant").front(), R"({"item":"call_admin","type":"pendant"})");
}

TEST_F(session_e2e_test, a_first_start_with_a_command_asks_for_the_service_five_seconds_later) {
  const auto started = std::chrono::steady_clock::now();
  start_until_loaded({"command", "call_admin"});
  ASSERT_TRUE(wait_for_pushes("pendant", 1, 60s)) << "no pendant push";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
  EXPECT_EQ(pushes_of("pendant").front(), R"({"item":"call_admin","type":"pendant"})");
}

TEST_F(session_e2e_test, without_a_main_page_no_mapping_is_written_and_a_second_start_ends_silently) {
  write_config_ini("[config]\nurl=\n");
  olvane_process& first = start();
  ASSERT_TRUE(wait_for_log("get app version"));
  ASSERT_TRUE(wait_for_tray_icon(*desktop)) << "the program did not come up";
  EXPECT_TRUE(no_mapping(L"mainframe_olvane"));
  second_start({});
  EXPECT_EQ(folder->log().find("main process already exist"), std::string::npos);
  EXPECT_FALSE(first.wait_exit(0ms));
}

TEST_F(session_e2e_test, the_tray_icon_docks_and_its_quit_ends_every_copy) {
  olvane_process& program = start_until_loaded();
  const auto icon = wait_for_tray_icon(*desktop);
  ASSERT_TRUE(icon) << "the icon did not dock in the tray";

  std::optional<Json::Value> push;
  for (int attempt = 0; attempt < 3 && !push; ++attempt) {
    click_near_right_edge(*icon, 1, 2);
    move_pointer_away();
    push = driver->wait_for_push("main", "tray_dbclick", 5s);
  }
  EXPECT_TRUE(push) << "the double click did not reach the main page";

  // Its own file under another name ends too; programs of its name that are other files, or
  // another account's, run on.
  program_copies others(folder->executable());
  ASSERT_EQ(others.problem(), "");

  ASSERT_TRUE(open_tray_menu(program.pid(), *icon, 1)) << "the menu did not open";
  press_keys("Up");
  press_keys("Return");
  // A clean end, not a crash, to a service manager.
  EXPECT_EQ(program.wait_exit(30s), 0) << "the program did not end with status 0";
  EXPECT_EQ(others.left_wrong_after_quit(), "");
  // The quit is the last thing logged but for the memory task, whose thread may still run while
  // a slow machine ends the other copies.
  auto lines = folder->log_lines();
  while (!lines.empty() && lines.back().message == "clear memory...") lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "main process quit");
  EXPECT_EQ(program_objects(), std::vector<std::string>());
  EXPECT_FALSE(user_block());
  EXPECT_FALSE(fs::exists(folder->session_socket(program.pid()))) << "the message socket is left";
}

// While the tray icon's menu is open, messages from other processes are answered and a second
// start hands over and ends; the menu is still open after them.
TEST_F(session_e2e_test, messages_and_a_second_start_are_served_while_the_tray_menu_is_open) {
  olvane_process& program = start_until_loaded();
  const auto icon = wait_for_tray_icon(*desktop);
  ASSERT_TRUE(icon) << "the icon did not dock in the tray";
  HWND main_frame = nullptr;
  ASSERT_TRUE(test_support::wait_until([&] {
    main_frame = FindWindowW(L"#32770", L"@12221#app_olvane");
    return main_frame != nullptr;
  }, 30s));
  move_pointer_away();
  ASSERT_TRUE(test_support::wait_until([&] { return visible_windows(program.pid()).size() == 1; }, 10s));
  const auto before = visible_windows(program.pid());
  ASSERT_TRUE(open_tray_menu(program.pid(), *icon, 1)) << "the menu did not open";
  const auto menu = wait_for_new_window(program.pid(), before, 5s);
  ASSERT_TRUE(menu) << "no menu window";

  wchar_t title[64] = {};
  DWORD_PTR length = 0;
  EXPECT_TRUE(SendMessageTimeoutW(main_frame, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(title), SMTO_NORMAL, 5000,
                                  &length))
      << "the message waited for the menu";
  EXPECT_EQ(std::wstring(title, length), L"@12221#app_olvane");
  second_start({});
  EXPECT_TRUE(window_visible(*menu)) << "the menu closed";

  press_keys("Escape");
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*menu); }, 30s)) << "the menu did not close";
  EXPECT_FALSE(program.wait_exit(0ms));
}

// The tray status and the hotkey requests (which carry a pointer of the sender's own) are the
// program's own messages: sent from another process they are refused.
TEST_F(session_e2e_test, the_programs_own_messages_are_refused_from_another_process) {
  start_until_loaded();
  HWND main_frame = nullptr;
  ASSERT_TRUE(test_support::wait_until([&] {
    main_frame = FindWindowW(L"#32770", L"@12221#app_olvane");
    return main_frame != nullptr;
  }, 30s));
  for (const UINT message : {2029u, 2030u, 2031u}) {
    DWORD_PTR result = 99;
    ASSERT_TRUE(SendMessageTimeoutW(main_frame, message, 1, 0, SMTO_NORMAL, 10000, &result)) << message;
    EXPECT_EQ(result, 0u) << message;
    const std::string warning = "message " + std::to_string(message) + " from another process ignored.";
    EXPECT_TRUE(wait_for_log(warning, 30s)) << message;
    EXPECT_TRUE(log_has("warning", warning)) << message;
  }
}

TEST_F(session_e2e_test, chadapter_restart_gets_no_answer_and_a_new_copy_takes_over) {
  olvane_process& first = start_until_loaded();
  EXPECT_FALSE(driver->call("main", "chadapter_restart", "{}", 5s)) << "chadapter_restart answered";
  EXPECT_TRUE(first.wait_exit(30s)) << "the old copy did not end";
  EXPECT_TRUE(test_support::wait_until([&] { return driver->loads("main") >= 2; }, 60s))
      << "the main page did not load again";
  const auto copies = processes_named("olvane");
  ASSERT_EQ(copies.size(), 1u);
  kill(copies.front(), SIGTERM);
  EXPECT_TRUE(test_support::wait_until([] { return processes_named("olvane").empty(); }, 60s));
}

TEST_F(session_e2e_test, sigterm_takes_the_orderly_way_out) {
  olvane_process& program = start_until_loaded();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(60s), 0);
  EXPECT_TRUE(processes_named("olvane").empty());
  EXPECT_EQ(program_objects(), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(folder->session_socket(program.pid())));
  // The window manager offered the focus to no window the program had hidden already.
  EXPECT_EQ(read_text(folder->program_output()).find("X11 error"), std::string::npos)
      << read_text(folder->program_output());
}

// A SIGTERM while the tray menu is open pops it down and takes the same orderly way out.
TEST_F(session_e2e_test, sigterm_while_the_tray_menu_is_open_takes_the_orderly_way_out) {
  olvane_process& program = start_until_loaded();
  const auto icon = wait_for_tray_icon(*desktop);
  ASSERT_TRUE(icon) << "the icon did not dock in the tray";
  ASSERT_TRUE(open_tray_menu(program.pid(), *icon, 1)) << "the menu did not open";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0);
  EXPECT_TRUE(processes_named("olvane").empty());
  EXPECT_FALSE(fs::exists(folder->session_socket(program.pid())));
}

// Every further quit signal while the program quits is the same quit: before, the quit put the
// default actions back first, and a second signal ended the program with status 143 and without
// the quit's log lines.
TEST_F(session_e2e_test, quit_signals_repeated_during_the_quit_do_not_cut_it_short) {
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(test_support::end_with_repeated_quit_signals(program, 60s), 0);
  EXPECT_TRUE(log_has("info", "**********OnDestroy**********"));
  EXPECT_TRUE(no_dump());
  EXPECT_EQ(program_objects(), std::vector<std::string>());
}

// A SIGTERM that comes before anything of the program has run (here: pending when it starts)
// ends start-up as one during its waits does. Before, the handler came with start-up's first
// step, and such a signal ended the program with status 143 and no log.
TEST_F(session_e2e_test, a_sigterm_before_start_up_ends_start_up_with_status_0_and_a_log) {
  olvane_process* program = nullptr;
  {
    test_support::sigterm_blocked_here blocked;
    program = &start();
    program->signal(SIGTERM);
  }
  EXPECT_EQ(program->wait_exit(60s), 0);
  EXPECT_TRUE(log_has("warning", "quit requested during start-up: start-up ends."));
  EXPECT_EQ(driver->loads("main"), 0) << "start-up went on to the main page";
  EXPECT_TRUE(no_dump());
}

// The X server ends under the program: it logs why, ends with status 1 and leaves no named
// object or message socket behind.
TEST_F(session_e2e_test, a_lost_display_is_logged_and_the_objects_are_released) {
  olvane_process& program = start_until_loaded();
  ASSERT_FALSE(program_objects().empty());
  desktop->end_display();
  EXPECT_EQ(program.wait_exit(60s), 1);
  EXPECT_TRUE(log_has("error", "display lost (the X server ended): quit"));
  EXPECT_EQ(program_objects(), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(folder->session_socket(program.pid())));
}

// The X server stops answering, as when another client holds it grabbed on a busy machine: a quit
// signal that finds the GUI thread waiting on it ends the program once the signal's bound has
// passed, with status 0 and nothing of the program left while the display is still held: no
// engine process (they wait on the display too), no named object, no message socket.
TEST_F(session_e2e_test, a_quit_signal_while_a_page_call_waits_on_a_held_display_ends_with_status_0_and_leaves_nothing) {
  olvane_process& program = start_until_loaded();
  std::optional<int> status;
  {
    display_held held(*desktop);
    // A new page window needs the X server: the GUI thread waits on it from now on.
    EXPECT_EQ(driver->call("main", "pop_wnd",
                           R"({"wnd_id":"late","title":"late","url":"about:blank","location":"center","width":300,"height":200})",
                           3s),
              std::nullopt)
        << "the call did not wait";
    program.signal(SIGTERM);
    status = program.wait_exit(test_support::scaled(60s));
    EXPECT_TRUE(test_support::wait_until([] {
      return processes_named("WebKitWebProcess").empty() && processes_named("WebKitNetworkProcess").empty() &&
             program_objects().empty();
    }, 20s)) << "left: " << processes_named("WebKitWebProcess").size() << " web processes, "
             << program_objects().size() << " named objects";
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(folder->session_socket(program.pid()))) << "the message socket is left";
}

// A write fails on a full disk: once space is freed, the same day's log takes lines again.
TEST_F(session_e2e_test, the_log_takes_lines_again_once_a_full_disk_has_space) {
  test_support::small_tmpfs disk(folder->exe_dir() / "log", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "the full disk " << test_support::small_tmpfs::why_not;
  start_until_loaded();
  fill_the_log_disk();
  log_more_than_a_file_keeps();
  fs::remove(folder->exe_dir() / "log" / "filler");
  EXPECT_NE(call("get_sys_resolution_ratio", "after space returned"), "<no reply>");
  EXPECT_TRUE(wait_for_log("get_sys_resolution_ratio(after space returned)"));
  EXPECT_TRUE(wait_for_log(" log lines lost: writing app_olvane-"));
}

// A quit while the log disk is still full. Before, the held lines were counted at the process's
// exit, after the main thread's time stamp was destroyed: the heap was corrupted (an abort in 4
// of 5 runs) and the line was garbage.
TEST_F(session_e2e_test, a_quit_on_a_full_log_disk_ends_with_status_0_and_counts_the_lines_lost) {
  test_support::small_tmpfs disk(folder->exe_dir() / "log", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "the full disk " << test_support::small_tmpfs::why_not;
  olvane_process& program = start_until_loaded();
  fill_the_log_disk();
  log_more_than_a_file_keeps();
  expect_a_quit_that_counts_the_lines_lost(program);
}

// The log disk is full before the program starts: it starts all the same and quits as above.
TEST_F(session_e2e_test, a_log_disk_full_at_start_neither_stops_the_start_nor_spoils_the_quit) {
  test_support::small_tmpfs disk(folder->exe_dir() / "log", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "the full disk " << test_support::small_tmpfs::why_not;
  fill_the_log_disk();
  olvane_process& program = start_until_loaded();
  log_more_than_a_file_keeps();
  expect_a_quit_that_counts_the_lines_lost(program);
}

}  // namespace
}  // namespace olvane_e2e

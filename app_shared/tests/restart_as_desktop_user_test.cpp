// The system account's start again as the desktop user, with the real start: a desktop user who
// may not reach the program is told apart from no desktop user, and the log says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app_shared/startup_checks.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/captured_log.h"
#include "tests/support/desktop_sessions.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(restart_as_desktop_user, a_start_that_fails_is_logged_with_its_true_reason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test_support::temp_app_dir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  // A folder the desktop user may enter, and one only root may enter (a run folder of root's).
  const fs::path reachable = dir.file("open/program");
  const fs::path unreachable = dir.file("private/program");
  for (const auto& program : {reachable, unreachable}) {
    fs::create_directories(program.parent_path());
    fs::copy_file(ZORVIK_PROCESS_HELPER, program);
  }
  fs::permissions(reachable.parent_path(), fs::perms(0755));
  fs::permissions(unreachable.parent_path(), fs::perms(0700));
  const std::string user = std::to_string(test_support::other_user);
  const struct {
    const char* what;
    fs::path program;
    bool session;
    logger::level_t level;
    std::string line;
  } cases[] = {
      {"a program the desktop user can reach", reachable, true, logger::level_t::info,
       "started again as the desktop user: its standard input, output and error are /dev/null"},
      {"a program in a folder only root may enter", unreachable, true, logger::level_t::error,
       "the desktop user (uid " + user + ") cannot start " + unreachable.string() +
           ": Permission denied: not started as its user"},
      {"no desktop session", reachable, false, logger::level_t::error,
       "no desktop session found: not started as its user"},
  };
  for (const auto& c : cases) {
    // 0: the line was logged; 1: it was not; 2: the program went on; 3: no desktop session made.
    const int result = test_support::run_with_private_sessions([&] {
      if (c.session && !test_support::make_display_socket(4243, test_support::other_user)) return 3;
      test_support::captured_log_t log;
      startup_system_t::user_check_t system = startup_system_t::real().user_check;
      system.process_user_name = [] { return std::wstring(L"root"); };
      system.has_display = [] { return false; };
      system.sleep = [](std::chrono::milliseconds) {};
      if (check_process_user(log.callback(), utf8_to_wstring(c.program.string()), system)) return 2;
      return log.has(c.level, c.line) ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << c.what;
  }
}

}  // namespace

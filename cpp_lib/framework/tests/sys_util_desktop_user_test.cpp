/*
 * Checks, as root inside private sessions, that get_explorer_token and run_as_user find and start
 * nothing while no desktop session exists. Once another account's display socket is made,
 * run_as_user must start a copy of the helper as that account, in the program's folder, with that
 * display.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/desktop_sessions.h"
#include "tests/support/temp_app_dir.h"

namespace {

TEST(SysUtilDesktopUser, StartsAsTheDesktopUserInTheProgramsFolderOrNotAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test_support::temp_app_dir dir;
  // Opening the folder to all lets the other account run the copy and write its report.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto helper = dir.file("session-" + std::to_string(getpid()));
  std::filesystem::copy_file(ZORVIK_PROCESS_HELPER, helper);
  const std::wstring program = utf8_to_wstring(helper.string());
  const std::wstring report = utf8_to_wstring(dir.file("report.txt").string());

  // 2: something started with no desktop session; 3: nothing started with one.
  const int status = test_support::run_with_private_sessions([&] {
    if (sys_util::get_explorer_token() || sys_util::run_as_user(program, L"report " + report).handle) return 2;
    if (!test_support::make_display_socket(4242, test_support::other_user)) return 4;
    const auto started = sys_util::run_as_user(program, L"report " + report);
    return started.handle && started.handle->wait(30000) ? 0 : 3;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dir.read_file("report.txt"), "uid=65534\ncwd=" + dir.path().string() + "\ndisplay=:4242\n");
}

}  // namespace

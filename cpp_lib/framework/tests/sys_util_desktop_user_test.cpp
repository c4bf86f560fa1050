#include <gtest/gtest.h>
#include <unistd.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/temp_app_dir.h"

namespace {

TEST(SysUtilDesktopUser, StartsAsTheDesktopUserInTheProgramsFolderOrNotAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test_support::temp_app_dir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto helper = dir.file("session-" + std::to_string(getpid()));
  std::filesystem::copy_file(ZORVIK_PROCESS_HELPER, helper);
  const std::wstring program = utf8_to_wstring(helper.string());
  const std::wstring report = utf8_to_wstring(dir.file("report.txt").string());

  ASSERT_FALSE(sys_util::get_explorer_token()) << "no desktop session runs on this machine";
  EXPECT_FALSE(sys_util::run_as_user(program, L"report " + report).handle);

  const win::desktop_user nobody{65534, 65534, {"DISPLAY=:4242", "PATH=/usr/bin:/bin"}};
  const auto session = win::start_process({win::make_command_line({helper.string(), "sleep"}), true, {}, nobody});
  ASSERT_TRUE(session);
  const auto started = sys_util::run_as_user(program, L"report " + report);
  ASSERT_TRUE(started.handle);
  EXPECT_TRUE(started.handle->wait(30000));
  session->terminate();
  EXPECT_EQ(dir.read_file("report.txt"), "uid=65534\ncwd=" + dir.path().string() + "\ndisplay=:4242\n");
}

}  // namespace

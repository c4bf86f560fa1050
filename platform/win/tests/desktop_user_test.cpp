#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/win/core/process.h"
#include "platform/win/tests/process_helper.h"
#include "tests/support/temp_app_dir.h"

// Creates the machine's desktop user: in a process namespace of its own, or alone (lock "desktop_user").
namespace {

using win::testing::copy_helper;
using test_support::temp_app_dir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Process, StartsAsTheDesktopUserWithTheirEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  temp_app_dir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto helper = copy_helper(dir.path(), "desktop-session-" + std::to_string(getpid()));
  const std::string display = "DISPLAY=:" + std::to_string(getpid() % 1000 + 1000);
  const win::desktop_user nobody{65534, 65534, {display, "PATH=/usr/bin:/bin"}};
  const auto session = win::start_process({win::make_command_line({helper.string(), "sleep"}), true, {}, nobody});
  ASSERT_TRUE(session);

  const auto user = win::find_desktop_user();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, 65534u);
  EXPECT_NE(std::find(user->environment.begin(), user->environment.end(), display), user->environment.end());

  const auto report = dir.path() / "report.txt";
  const auto child = win::start_process(
      {win::make_command_line({helper.string(), "report", report.string()}), true, dir.path().string(), user});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(30000));
  session->terminate();
  EXPECT_EQ(read_file(report),
            "uid=65534\ncwd=" + dir.path().string() + "\ndisplay=" + display.substr(8) + "\n");
}

}  // namespace

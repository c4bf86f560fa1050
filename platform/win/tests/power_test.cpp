/*
 * Tests exit_windows with the power command runner swapped for a fake that records each argv and
 * returns `answer`, so no real systemctl runs; TearDown clears the runner after each test.
 */
#include <gtest/gtest.h>

#include "platform/win/core/power.h"

namespace {

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake captures this, so it records into and answers from the current test's fixture.
    win::set_power_command_runner([this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return answer;
    });
  }
  void TearDown() override { win::set_power_command_runner(nullptr); }
  std::vector<std::vector<std::string>> calls;
  bool answer = true;
};

TEST_F(PowerTest, ShutdownAndRebootRunSystemctlWithArgv) {
  using argv = std::vector<std::string>;
  EXPECT_TRUE(win::exit_windows(win::ewx_shutdown | win::ewx_force));
  EXPECT_TRUE(win::exit_windows(win::ewx_reboot | win::ewx_force));
  EXPECT_TRUE(win::exit_windows(win::ewx_reboot));
  ASSERT_EQ(calls.size(), 3u);
  // ewx_force adds --ignore-inhibitors; plain ewx_reboot gives the bare reboot command.
  EXPECT_EQ(calls[0], (argv{"systemctl", "--ignore-inhibitors", "poweroff"}));
  EXPECT_EQ(calls[1], (argv{"systemctl", "--ignore-inhibitors", "reboot"}));
  EXPECT_EQ(calls[2], (argv{"systemctl", "reboot"}));
}

TEST_F(PowerTest, FailedRequestAndUnknownFlagsReportFalse) {
  // Force alone or no flags names no action: false, and no command is run.
  EXPECT_FALSE(win::exit_windows(win::ewx_force));
  EXPECT_FALSE(win::exit_windows(0));
  EXPECT_TRUE(calls.empty());
  // From here the fake reports the command as failed.
  answer = false;
  EXPECT_FALSE(win::exit_windows(win::ewx_shutdown));
}

}  // namespace

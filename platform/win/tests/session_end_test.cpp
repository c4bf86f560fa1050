// The session's end as WM_ENDSESSION: the signals in this process and in a program of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

using shell_test::received_message;

class session_end_test : public test_support::gui_thread_test {
 protected:
  void TearDown() override {
    win::post_session_end_to(nullptr);
    gui_thread_test::TearDown();
  }
  bool ended_sessions(const std::vector<received_message>& received, std::size_t count) {
    return pump_until([&] { return received.size() >= count; });
  }
  shell_test::recording_windows windows;
  std::vector<received_message> first_received;
  std::vector<received_message> second_received;
};

TEST_F(session_end_test, sigterm_sigint_and_sighup_post_wm_endsession_to_the_window) {
  HWND first = windows.create(first_received, WM_ENDSESSION + 1);
  HWND second = windows.create(second_received, WM_ENDSESSION + 1);
  win::post_session_end_to(first);
  raise(SIGTERM);
  raise(SIGINT);
  raise(SIGHUP);
  ASSERT_TRUE(ended_sessions(first_received, 3));
  EXPECT_EQ(first_received, std::vector<received_message>(3, {WM_ENDSESSION, TRUE, 0}));

  win::post_session_end_to(second);
  raise(SIGTERM);
  ASSERT_TRUE(ended_sessions(second_received, 1));
  EXPECT_EQ(first_received.size(), 3u) << "moved to the second window";
}

TEST_F(session_end_test, stopping_restores_the_default_handling_of_the_signals) {
  win::post_session_end_to(windows.create(first_received, WM_ENDSESSION + 1));
  win::post_session_end_to(nullptr);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
}

TEST_F(session_end_test, stopping_right_after_a_signal_does_not_hang) {
  for (int round = 0; round < 50; ++round) {
    win::post_session_end_to(windows.create(first_received, WM_ENDSESSION + 1));
    raise(SIGTERM);
    win::post_session_end_to(nullptr);
  }
  win::pump_messages();
  EXPECT_LE(first_received.size(), 50u);
}

TEST(session_end_process, sigterm_ends_the_message_loop_of_a_program_in_order) {
  test_support::child_process helper({SESSION_END_HELPER});
  ASSERT_EQ(helper.read_line(), "ready");
  helper.kill(SIGTERM);
  EXPECT_EQ(helper.read_line(), "endsession 1");
  EXPECT_EQ(helper.read_line(), "ended");
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace

// The session's end as WM_ENDSESSION: the signals in this process and in a program of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>

#include <string>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/quit_signals.h"

namespace {

using shell_test::received_message;

class session_end_test : public test_support::gui_thread_test {
 protected:
  void TearDown() override {
    win::forget_session_end();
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

  // The signals that came tell the new window at once, and the next one tells it again: once
  // both arrived no signal is left for the next test.
  win::post_session_end_to(second);
  raise(SIGTERM);
  ASSERT_TRUE(ended_sessions(second_received, 2));
  EXPECT_EQ(first_received.size(), 3u) << "moved to the second window";
}

// A signal once the window is withdrawn (the quit has begun) is noted, and the process goes on.
TEST_F(session_end_test, a_signal_after_the_window_is_withdrawn_is_noted_and_the_signals_stay_caught) {
  win::post_session_end_to(windows.create(first_received, WM_ENDSESSION + 1));
  win::post_session_end_to(nullptr);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    EXPECT_NE(current.sa_handler, SIG_DFL) << signal_number;
  }
  raise(SIGTERM);
  EXPECT_TRUE(win::wait_for_session_end(std::chrono::seconds(10)));
  win::pump_messages();
  EXPECT_TRUE(first_received.empty());
  // The end of the application object forgets it, and the on_signal it gave.
  int calls = 0;
  win::catch_session_end([&calls] { ++calls; });
  EXPECT_EQ(calls, 1) << "a signal that came before runs on_signal at once";
  win::forget_session_end();
  EXPECT_FALSE(win::session_end_requested());
  raise(SIGINT);
  EXPECT_TRUE(win::wait_for_session_end(std::chrono::seconds(10)));
  EXPECT_EQ(calls, 1);
}

TEST_F(session_end_test, stopping_right_after_a_signal_does_not_hang) {
  for (int round = 0; round < 50; ++round) {
    win::post_session_end_to(windows.create(first_received, WM_ENDSESSION + 1));
    raise(SIGTERM);
    win::post_session_end_to(nullptr);
    win::forget_session_end();
  }
  win::pump_messages();
  EXPECT_LE(first_received.size(), 50u);
}

// A busy GUI thread: the signal's WM_ENDSESSION, and the messages its handling posts, run before
// the work posted before the signal, and the quit they end with goes before it too.
TEST_F(session_end_test, the_quit_goes_before_the_work_queued_when_the_signal_came) {
  constexpr UINT quit_now = WM_USER + 7;
  std::vector<UINT> handled;
  HWND window = nullptr;
  window = windows.create_observed([&](UINT message, WPARAM, LPARAM) {
    if (message == WM_ENDSESSION) {
      handled.push_back(message);
      PostMessageW(window, quit_now, 0, 0);
    } else if (message == quit_now) {
      handled.push_back(message);
      PostQuitMessage(5);
    }
  });
  win::post_session_end_to(window);
  int backlog_run = 0;
  ASSERT_TRUE(win::post_to_gui_thread([] {
    raise(SIGTERM);
    EXPECT_TRUE(win::wait_for_session_end(std::chrono::seconds(10)));
  }));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(win::post_to_gui_thread([&backlog_run] { ++backlog_run; }));
  EXPECT_EQ(win::run_message_loop(), 5);
  EXPECT_EQ(handled, (std::vector<UINT>{WM_ENDSESSION, quit_now}));
  EXPECT_EQ(backlog_run, 0) << "ran before the quit";
}

// Further quit signals while the program quits are the same quit: its quit ends as it would.
TEST(session_end_process, sigterm_ends_the_message_loop_of_a_program_in_order_and_later_signals_do_not_cut_its_quit) {
  test_support::child_process helper({SESSION_END_HELPER});
  ASSERT_EQ(helper.read_line(), "ready");
  helper.kill(SIGTERM);
  EXPECT_EQ(helper.read_line(), "endsession 1");
  EXPECT_EQ(helper.read_line(), "ended");
  ASSERT_EQ(helper.read_line(), "quitting");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) helper.kill(signal_number);
  helper.close_stdin();
  EXPECT_EQ(helper.read_line(), "quit done");
  EXPECT_EQ(helper.wait(), 0);
}

// A SIGTERM the program was started with blocked, pending already when it starts: caught first
// thing, it ends the program in order.
TEST(session_end_process, a_sigterm_pending_before_the_program_starts_ends_it_in_order) {
  std::optional<test_support::child_process> helper_started;
  {
    test_support::sigterm_blocked_here blocked;
    helper_started.emplace(std::vector<std::string>{SESSION_END_HELPER});
  }
  test_support::child_process& helper = *helper_started;
  helper.kill(SIGTERM);
  helper.close_stdin();
  const auto output = helper.read_all(std::chrono::seconds(30));
  ASSERT_TRUE(output) << "the signal did not end the program";
  EXPECT_EQ(*output, "ready\nendsession 1\nended\nquitting\nquit done\n");
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace

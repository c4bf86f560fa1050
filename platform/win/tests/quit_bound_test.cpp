// A quit that has begun ends the process within its bound, whatever it waits on: each case runs
// in a child process whose quit then waits for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win/quit_bound.h"
#include "platform/win/session_end.h"

namespace {

using namespace std::chrono_literals;

enum class quit_kind {
  own,     // begin_bounded_quit(300 ms, 7)
  signal,  // SIGTERM, with the signal bound 300 ms
};

struct quit_case {
  const char* name;
  bool turned_on;
  quit_kind kind;
  bool second_quit;  // another own quit after the first: begin_bounded_quit(60 s, 9)
  bool last_waits;   // the last act waits for good too
  std::optional<int> status;  // nullopt: still running 2 s after the bound
  bool last_ran;
};

struct child_result {
  std::optional<int> status;
  std::chrono::milliseconds took{};
  std::string output;
};

[[noreturn]] void run_child(const quit_case& wanted, const std::filesystem::path& output) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  if (wanted.turned_on) {
    win::bound_quits(300ms, [&wanted] {
      [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, "last act\n", 9);
      if (wanted.last_waits) pause();
    });
  }
  if (wanted.kind == quit_kind::signal) {
    win::catch_session_end();
    raise(SIGTERM);
  } else {
    win::begin_bounded_quit(300ms, 7);
  }
  if (wanted.second_quit) win::begin_bounded_quit(60s, 9);
  for (;;) pause();
}

child_result run(const quit_case& wanted) {
  const auto output = std::filesystem::temp_directory_path() / ("quit_bound_" + std::to_string(getpid()));
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) run_child(wanted, output);
  child_result result;
  // One that ends is given time on a busy machine; one that should not, well past its bound.
  const auto deadline = started + (wanted.status ? 30s : 2s);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!result.status) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  result.output = text.str();
  std::filesystem::remove(output);
  return result;
}

class quit_bound_test : public ::testing::TestWithParam<quit_case> {};

TEST_P(quit_bound_test, ends_a_waiting_quit_with_its_status_once_the_bound_passed) {
  const quit_case& wanted = GetParam();
  const child_result result = run(wanted);
  EXPECT_EQ(result.status, wanted.status) << result.output;
  if (!wanted.status) return;
  EXPECT_GE(result.took, 300ms) << "ended before the bound";
  EXPECT_NE(result.output.find("the quit did not end within 300 ms: the process ends now\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("last act\n") != std::string::npos, wanted.last_ran) << result.output;
  if (wanted.last_waits) EXPECT_GE(result.took, 3s) << "the last act was not given its time";
}

INSTANTIATE_TEST_SUITE_P(
    Quits, quit_bound_test,
    ::testing::Values(quit_case{"own_quit", true, quit_kind::own, false, false, 7, true},
                      quit_case{"quit_signal", true, quit_kind::signal, false, false, 0, true},
                      quit_case{"a_later_quit_changes_neither_bound_nor_status", true, quit_kind::own, true, false, 7,
                                true},
                      quit_case{"last_act_that_waits_too", true, quit_kind::own, false, true, 7, true},
                      quit_case{"not_turned_on", false, quit_kind::own, false, false, std::nullopt, false},
                      quit_case{"not_turned_on_signal", false, quit_kind::signal, false, false, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

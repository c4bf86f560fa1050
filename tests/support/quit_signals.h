#pragma once
// Quit signals as a session manager or an impatient user sends them: repeated while a program
// quits, or one already pending when it starts.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/support/time_scale.h"

namespace test_support {

// Sends SIGTERM, then SIGTERM, SIGINT and SIGHUP in turn every 50 ms until `process` has ended
// (its wait_exit gives the exit status): the status, or nullopt when it still runs after `limit`
// (scaled).
template <class Process>
std::optional<int> end_with_repeated_quit_signals(Process& process, std::chrono::milliseconds limit) {
  constexpr int quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  process.signal(SIGTERM);
  for (int sent = 0; std::chrono::steady_clock::now() < deadline; ++sent) {
    if (const auto status = process.wait_exit(std::chrono::milliseconds(50))) return status;
    process.signal(quit_signals[sent % 3]);
  }
  return process.wait_exit(std::chrono::milliseconds(0));
}

// While it lives SIGTERM is blocked on this thread: a program started meanwhile starts with it
// blocked, and a SIGTERM sent to it then waits until the program unblocks it.
class sigterm_blocked_here {
 public:
  sigterm_blocked_here() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous_);
  }
  ~sigterm_blocked_here() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  sigterm_blocked_here(const sigterm_blocked_here&) = delete;
  sigterm_blocked_here& operator=(const sigterm_blocked_here&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace test_support

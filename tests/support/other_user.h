#pragma once
// Test bodies run in a forked child, among them as a second local user: tests run as root act
// as the unprivileged user nobody there. Tests that need that user skip when not run as root.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

namespace test_support {

constexpr uid_t other_user = 65534;  // nobody
constexpr uid_t third_user = 65533;  // a bare uid with no account, for tests that need two users

inline bool can_act_as_other_user() { return geteuid() == 0; }

// Runs `body` in a forked child; its result, or -1 when the child did not end normally (or,
// with a limit, had not ended within it: it is then killed).
inline int run_in_child(const std::function<int()>& body, std::optional<std::chrono::milliseconds> limit = {}) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, limit ? WNOHANG : 0);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return -1;
    if (limit && std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    if (limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a forked child as `user` (a bare uid, its group the same number); its result,
// or -1 when the child could not switch user, did not end normally or not within `limit`.
inline int run_as(uid_t user, const std::function<int()>& body, std::optional<std::chrono::milliseconds> limit = {}) {
  constexpr int not_switched = 255;
  const int result = run_in_child(
      [&] {
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) {
          return not_switched;
        }
        return body();
      },
      limit);
  return result == not_switched ? -1 : result;
}

inline int run_as_other_user(const std::function<int()>& body) { return run_as(other_user, body); }

}  // namespace test_support

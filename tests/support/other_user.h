#pragma once
// Test bodies run in a forked child, among them as a second local user: tests run as root act
// as the unprivileged user nobody there. Tests that need that user skip when not run as root.
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// `body` run in a forked child as `user` while the test goes on: the child reports numbers
// (0-255) to the test and may wait until the test releases it; its result is its exit status.
class child_as_user {
 public:
  struct link_t {
    int to_test;
    int from_test;
    void report(int number) const {
      const auto byte = static_cast<unsigned char>(number);
      (void)!write(to_test, &byte, 1);
    }
    void wait_for_release() const {
      char released;
      (void)!read(from_test, &released, 1);
    }
  };

  child_as_user(uid_t user, const std::function<int(const link_t& link)>& body) {
    int to_test[2], to_child[2];
    if (pipe(to_test) != 0 || pipe(to_child) != 0) return;
    child = fork();
    if (child == 0) {
      // Only its own ends of the pipes: a child holding another child's would keep it from
      // seeing its release.
      const int first = std::min(to_test[1], to_child[0]), second = std::max(to_test[1], to_child[0]);
      close_range(3, first - 1, 0);
      close_range(first + 1, second - 1, 0);
      close_range(second + 1, ~0u, 0);
      if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(255);
      _exit(body(link_t{to_test[1], to_child[0]}));
    }
    close(to_test[1]);
    close(to_child[0]);
    reports = to_test[0];
    release_pipe = to_child[1];
  }
  ~child_as_user() { finish(); }
  child_as_user(const child_as_user&) = delete;
  child_as_user& operator=(const child_as_user&) = delete;

  // The number the child reported; -1 when it ended, or sent nothing within `limit`.
  int report(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    pollfd entry{reports, POLLIN, 0};
    unsigned char byte;
    if (poll(&entry, 1, static_cast<int>(limit.count())) != 1 || read(reports, &byte, 1) != 1) return -1;
    return byte;
  }

  // Releases the child and waits for it to end (killed after `limit`); its exit status, or -1.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (child <= 0) return status;
    close(release_pipe);
    close(reports);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child = 0;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status;
  }

 private:
  pid_t child = 0;
  int reports = -1;
  int release_pipe = -1;
  int status = -1;
};

}  // namespace test_support

#pragma once
// Test bodies run in a forked child, among them as a second local user: tests run as root act
// as the unprivileged user nobody there. Tests that need that user skip when not run as root.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace test_support {

constexpr uid_t other_user = 65534;  // nobody

inline bool can_act_as_other_user() { return geteuid() == 0; }

// Runs `body` in a forked child; its result, or -1 when the child did not end normally.
inline int run_in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `body` in a forked child as `other_user`; its result, or -1 when the child could not
// switch user or did not end normally.
inline int run_as_other_user(const std::function<int()>& body) {
  constexpr int not_switched = 255;
  const int result = run_in_child([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(other_user, other_user, other_user) != 0 ||
        setresuid(other_user, other_user, other_user) != 0) {
      return not_switched;
    }
    return body();
  });
  return result == not_switched ? -1 : result;
}

}  // namespace test_support

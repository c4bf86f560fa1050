// The one place that reaps the children this process starts: a single thread waits for all of
// them (a pidfd each, in one poll set), started before a child is started and ending when none
// is left. It never waits for a child it was not given (WebKit's and GLib's stay theirs).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace win {

// How a child handed to the reaper ended, once it has been reaped.
class child_exit {
 public:
  // What a child whose status was lost (reaped by someone else: a SIGCHLD set to be ignored, as
  // a parent may leave it across exec, reaps every child at once) ended with: a failure.
  static constexpr int status_lost = -1;

  // The exit status (128 + the signal number when a signal ended it, status_lost) once the child
  // has been reaped; waits for it up to `limit`, nullopt when it has not ended by then.
  std::optional<int> wait_for(std::chrono::milliseconds limit) const;
  // The status of a child known to have ended: the reaper reaps it within moments, so this waits
  // at most reap_limit, and answers status_lost when it has not been reaped by then.
  int reaped_status() const;
  static constexpr std::chrono::seconds reap_limit{5};

  void set(int wait_status);
  void set_lost();

 private:
  void set_code(int code);

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::optional<int> code_;
};

// Starts a child by `start` (which answers its pid, -1 when it started none) and hands it to the
// reaper; what the reaper reports when the child ends. When the reaper has no thread and the
// system refuses one, `start` is not called and nothing is started: nullptr with errno EAGAIN.
// nullptr too when `start` started nothing.
std::shared_ptr<const child_exit> start_reaped_child(const std::function<pid_t()>& start);

// Sets SIGCHLD to its default action, whatever the program was started with: an ignored SIGCHLD
// has the system reap every child at once, and its status is lost. The disposition found is
// kept for the programs the process forks and execs itself (restore_starting_child_signal);
// those started through posix_spawn get the default. Called first thing in main.
void take_child_statuses();

// Gives this process SIGCHLD as take_child_statuses found it. Async-signal-safe: a forked child
// calls it before exec.
void restore_starting_child_signal() noexcept;

}  // namespace win

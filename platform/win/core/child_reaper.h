// The one place that reaps the children this process starts: a single thread waits for all of
// them (a pidfd each, in one poll set), started when a child is handed over and ending when
// none is left. It never waits for a child it was not given (WebKit's and GLib's stay theirs).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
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
  // Waits as long as it takes.
  int wait() const;

  void set(int wait_status);
  void set_lost();

 private:
  void set_code(int code);

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::optional<int> code_;
};

// Hands a started child (not yet reaped) to the reaper; what it reports when the child ends.
std::shared_ptr<const child_exit> reap_child(pid_t child);

}  // namespace win

#include "platform/win/core/child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {  // this glibc header lacks its C linkage block
#include <sys/pidfd.h>
}

#include <cerrno>
#include <thread>
#include <vector>

namespace win {

std::optional<int> child_exit::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, limit, [&] { return code_.has_value(); });
  return code_;
}

int child_exit::wait() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return code_.has_value(); });
  return *code_;
}

void child_exit::set(int wait_status) { set_code(WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status)); }

void child_exit::set_lost() { set_code(status_lost); }

void child_exit::set_code(int code) {
  std::lock_guard lock(mutex_);
  code_ = code;
  ended_.notify_all();
}

namespace {

// A child without a pidfd (none could be opened: descriptors used up) is looked at this often;
// so is every child, and whether the reaper is to stop, while it has no wake descriptor.
constexpr int unwatched_look_ms = 1000;

class child_reaper {
 public:
  std::shared_ptr<const child_exit> add(pid_t pid) {
    auto exit = std::make_shared<child_exit>();
    std::lock_guard lock(mutex_);
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    children_.push_back({pid, pidfd_open(pid, 0), exit});
    if (running_) {
      wake();
    } else {
      if (thread_.joinable()) thread_.join();  // one that found nothing left and is returning
      running_ = true;
      thread_ = std::thread([this] { run(); });
    }
    return exit;
  }

  // At exit, or when the library that holds it is unloaded: the thread ends and is joined; a
  // child still running is left unreaped.
  ~child_reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake();
    }
    if (thread_.joinable()) thread_.join();
    for (const child& waiting : children_)
      if (waiting.pidfd >= 0) ::close(waiting.pidfd);
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  struct child {
    pid_t pid;
    int pidfd;  // -1: looked at every unwatched_look_ms
    std::shared_ptr<child_exit> exit;
  };

  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      std::vector<pollfd> watched;
      bool look_periodically = false;
      int wake = -1;
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || children_.empty()) {
          running_ = false;
          return;
        }
        wake = wake_;
        look_periodically = wake < 0;
        watched.push_back({wake, POLLIN, 0});
        for (const child& waiting : children_) {
          if (waiting.pidfd >= 0) watched.push_back({waiting.pidfd, POLLIN, 0});
          look_periodically |= waiting.pidfd < 0;
        }
      }
      if (poll(watched.data(), watched.size(), look_periodically ? unwatched_look_ms : -1) < 0 && errno != EINTR) {
        // Nothing but a full poll set can fail here: look at every child once a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(unwatched_look_ms));
      }
      std::uint64_t count = 0;
      if (wake >= 0) {
        [[maybe_unused]] auto drained = ::read(wake, &count, sizeof count);
      }
      reap_ended();
    }
  }

  // Reaps every child that has ended; a pidfd that did not report it only costs a WNOHANG look.
  void reap_ended() {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [](const child& waiting) {
      int status = 0;
      pid_t ended;
      do ended = waitpid(waiting.pid, &status, WNOHANG);
      while (ended < 0 && errno == EINTR);
      if (ended == 0) return false;
      if (ended == waiting.pid)
        waiting.exit->set(status);
      else  // ECHILD: someone else reaped it
        waiting.exit->set_lost();
      if (waiting.pidfd >= 0) ::close(waiting.pidfd);
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<child> children_;
  int wake_ = -1;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

child_reaper& the_reaper() {
  static child_reaper reaper;
  return reaper;
}

}  // namespace

std::shared_ptr<const child_exit> reap_child(pid_t child) { return the_reaper().add(child); }

}  // namespace win

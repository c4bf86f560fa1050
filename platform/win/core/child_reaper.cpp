#include "platform/win/core/child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {  // this glibc header lacks its C linkage block
#include <sys/pidfd.h>
}

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/core/signal_stack.h"

namespace win {

std::optional<int> child_exit::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, limit, [&] { return code_.has_value(); });
  return code_;
}

int child_exit::reaped_status() const { return wait_for(reap_limit).value_or(status_lost); }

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
  std::shared_ptr<const child_exit> start(const std::function<pid_t()>& start_child) {
    auto exit = std::make_shared<child_exit>();
    {
      std::lock_guard lock(mutex_);
      if (!run_thread()) {
        errno = EAGAIN;
        return nullptr;
      }
      ++starting_;
    }
    pid_t pid = -1;
    try {
      pid = start_child();
    } catch (...) {
      add(-1, nullptr);
      throw;
    }
    add(pid, exit);
    return pid < 0 ? nullptr : exit;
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

  // Makes sure the thread runs (called with the lock held); false when the system gives none.
  bool run_thread() {
    if (running_) return true;
    if (thread_.joinable()) thread_.join();  // one that found nothing left and is returning
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
      thread_ = std::thread(win::with_signal_stack([this] { run(); }));
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "child reaper: no thread to wait for a child (%s), the child not started\n", error.what());
      return false;
    }
    running_ = true;
    return true;
  }

  // Ends a start begun by start(): the child when there is one (pid >= 0) is watched from now on.
  void add(pid_t pid, std::shared_ptr<child_exit> exit) {
    const int pidfd = pid < 0 ? -1 : pidfd_open(pid, 0);
    std::lock_guard lock(mutex_);
    --starting_;
    wake();
    if (pid >= 0) children_.push_back({pid, pidfd, std::move(exit)});
  }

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
        if (stopping_ || (children_.empty() && starting_ == 0)) {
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
  int starting_ = 0;  // starts between start()'s hold on the thread and their add()
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

child_reaper& the_reaper() {
  static child_reaper reaper;
  return reaper;
}

}  // namespace

namespace {
std::atomic<bool> started_ignoring_children{false};
}  // namespace

void take_child_statuses() {
  struct sigaction found {};
  if (sigaction(SIGCHLD, nullptr, &found) != 0 || found.sa_handler != SIG_IGN) return;
  started_ignoring_children.store(true);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_action, nullptr);
}

void restore_starting_child_signal() noexcept {
  if (!started_ignoring_children.load()) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, nullptr);
}

std::shared_ptr<const child_exit> start_reaped_child(const std::function<pid_t()>& start) {
  return the_reaper().start(start);
}

}  // namespace win

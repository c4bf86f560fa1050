#include "platform/win/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win/messages.h"

namespace win {
namespace {

constexpr int session_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char session_end_byte = 'e';
constexpr char stop_byte = 'q';

volatile sig_atomic_t signal_pipe = -1;  // the write end, for the signal handler

void on_signal(int) {
  const int saved = errno;
  if (signal_pipe >= 0) {
    const char byte = session_end_byte;
    [[maybe_unused]] const ssize_t written = write(signal_pipe, &byte, 1);
  }
  errno = saved;
}

// The pipe, its reader and the signal handlers, while a window is to be told or start-up waits.
class session_end_watch {
 public:
  ~session_end_watch() { deliver_to(nullptr); }

  void deliver_to(HWND window) {
    std::lock_guard lock(mutex_);
    target_ = window;
    if (window && !reader_.joinable()) start();
    if (!window && reader_.joinable()) stop();
    if (window && requested()) PostMessageW(window, WM_ENDSESSION, TRUE, 0);
  }

  void catch_signals(std::function<void()> on_signal) {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard state(state_mutex_);
      on_signal_ = std::move(on_signal);
    }
    if (!reader_.joinable()) start();
  }

  bool requested() const {
    std::lock_guard state(state_mutex_);
    return signalled_;
  }

  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock state(state_mutex_);
    return signalled_changed_.wait_for(state, delay, [this] { return signalled_; });
  }

 private:
  void start() {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    signal_pipe = fds_[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(session_signals); ++i) {
      sigaction(session_signals[i], &action, &previous_[i]);
    }
    reader_ = std::thread([this] { read_until_stopped(); });
  }

  void stop() {
    for (std::size_t i = 0; i < std::size(session_signals); ++i) {
      sigaction(session_signals[i], &previous_[i], nullptr);
    }
    write_byte(stop_byte);
    reader_.join();
    signal_pipe = -1;
    close(fds_[0]);
    close(fds_[1]);
    std::lock_guard state(state_mutex_);
    signalled_ = false;
    on_signal_ = {};
  }

  void write_byte(char byte) { [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1); }

  void read_until_stopped() {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(fds_[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == stop_byte) return;
      std::function<void()> on_signal;
      {
        std::lock_guard state(state_mutex_);
        signalled_ = true;
        on_signal = on_signal_;
      }
      signalled_changed_.notify_all();
      if (on_signal) on_signal();
      if (const HWND target = target_.load()) PostMessageW(target, WM_ENDSESSION, TRUE, 0);
    }
  }

  std::mutex mutex_;  // over starting and stopping; the reader never takes it
  std::atomic<HWND> target_{nullptr};
  int fds_[2] = {-1, -1};
  struct sigaction previous_[std::size(session_signals)] {};
  std::thread reader_;
  mutable std::mutex state_mutex_;  // over the three below; the reader takes it
  std::condition_variable signalled_changed_;
  bool signalled_ = false;
  std::function<void()> on_signal_;
};

session_end_watch& watch() {
  static session_end_watch instance;
  return instance;
}

}  // namespace

void post_session_end_to(HWND window) { watch().deliver_to(window); }

void catch_session_end(std::function<void()> on_signal) { watch().catch_signals(std::move(on_signal)); }

bool session_end_requested() { return watch().requested(); }

bool wait_for_session_end(std::chrono::milliseconds delay) { return watch().wait(delay); }

}  // namespace win

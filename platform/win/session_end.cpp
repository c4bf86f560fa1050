#include "platform/win/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <thread>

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

// The pipe, its reader and the signal handlers, while a window is to be told.
class session_end_watch {
 public:
  ~session_end_watch() { deliver_to(nullptr); }

  void deliver_to(HWND window) {
    std::lock_guard lock(mutex_);
    target_ = window;
    if (window && !reader_.joinable()) start();
    if (!window && reader_.joinable()) stop();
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
  }

  void write_byte(char byte) { [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1); }

  void read_until_stopped() {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(fds_[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == stop_byte) return;
      PostMessageW(target_.load(), WM_ENDSESSION, TRUE, 0);
    }
  }

  std::mutex mutex_;  // over starting and stopping; the reader never takes it
  std::atomic<HWND> target_{nullptr};
  int fds_[2] = {-1, -1};
  struct sigaction previous_[std::size(session_signals)] {};
  std::thread reader_;
};

session_end_watch& watch() {
  static session_end_watch instance;
  return instance;
}

}  // namespace

void post_session_end_to(HWND window) { watch().deliver_to(window); }

}  // namespace win

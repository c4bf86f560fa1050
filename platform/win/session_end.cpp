#include "platform/win/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win/detail/static_instance.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/messages.h"
#include "platform/win/core/signal_stack.h"
#include "platform/win/quit_bound.h"

namespace win {
namespace {

constexpr int session_signals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t signal_pipe = -1;  // the write end, for the signal handler

void on_signal(int) {
  const int saved = errno;
  const char byte = 'e';
  [[maybe_unused]] const ssize_t written = write(signal_pipe, &byte, 1);
  errno = saved;
}

// The pipe, its reader and the signal handlers, from the first catch until the process ends: it
// is never destroyed, so that a signal during the process's exit still finds it.
class session_end_watch {
 public:
  void catch_signals(std::function<void()> on_signal) {
    start_once();
    unblock_signals();
    std::lock_guard running(callback_mutex_);
    bool came = false;
    {
      std::lock_guard state(state_mutex_);
      on_signal_ = std::move(on_signal);
      came = signalled_;
    }
    if (came && on_signal_) on_signal_();
  }

  void deliver_to(HWND window) {
    start_once();
    std::lock_guard state(state_mutex_);
    target_ = window;
    if (window && signalled_) detail::post_local_message_ahead(window, WM_ENDSESSION, TRUE, 0);
  }

  void set_listener(std::function<void()> listener) {
    std::lock_guard running(callback_mutex_);
    bool came = false;
    {
      std::lock_guard state(state_mutex_);
      listener_ = std::move(listener);
      came = signalled_;
    }
    if (came && listener_) listener_();
  }

  void forget() {
    std::lock_guard running(callback_mutex_);
    std::lock_guard state(state_mutex_);
    on_signal_ = {};
    target_ = nullptr;
    signalled_ = false;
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
  // Until it succeeds: without a pipe or a thread to read it the signals keep their default
  // action (a line says so), and the next call tries again.
  void start_once() {
    std::lock_guard starting(start_mutex_);
    if (started_) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // A flood of signals never blocks the thread that takes one: a full pipe already says it.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    read_end_ = fds[0];
    try {
      reader_ = std::thread(win::with_signal_stack([this] { read_signals(); }));
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "quit signals not caught: no thread to take them (%s)\n", error.what());
      close(fds[0]);
      close(fds[1]);
      read_end_ = -1;
      return;
    }
    signal_pipe = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : session_signals) sigaction(number, &action, nullptr);
    started_ = true;
  }

  static void unblock_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : session_signals) sigaddset(&signals, number);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }

  void read_signals() {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(read_end_, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      std::lock_guard running(callback_mutex_);
      {
        std::lock_guard state(state_mutex_);
        signalled_ = true;
        if (target_) detail::post_local_message_ahead(target_, WM_ENDSESSION, TRUE, 0);
      }
      signalled_changed_.notify_all();
      detail::quit_signal_came();
      if (on_signal_) on_signal_();
      if (listener_) listener_();
    }
  }

  std::mutex start_mutex_;
  bool started_ = false;
  int read_end_ = -1;
  std::thread reader_;
  // Held while on_signal_ runs or changes, before state_mutex_.
  std::mutex callback_mutex_;
  std::function<void()> on_signal_;
  std::function<void()> listener_;  // the platform's own
  mutable std::mutex state_mutex_;  // over the three below
  std::condition_variable signalled_changed_;
  bool signalled_ = false;
  HWND target_ = nullptr;
};

session_end_watch& watch() { return detail::static_instance<session_end_watch>(); }

}  // namespace

void catch_session_end(std::function<void()> on_signal) { watch().catch_signals(std::move(on_signal)); }

void post_session_end_to(HWND window) { watch().deliver_to(window); }

void forget_session_end() { watch().forget(); }

bool session_end_requested() { return watch().requested(); }

bool wait_for_session_end(std::chrono::milliseconds delay) { return watch().wait(delay); }

void detail::set_session_end_listener(std::function<void()> listener) { watch().set_listener(std::move(listener)); }

}  // namespace win

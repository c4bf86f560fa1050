/*
 * Holds one shared quit clock guarded by its own mutex. bound_quits arms it. The first
 * begin_bounded_quit, or quit_signal_came with the signal bound and status 0, marks it started and
 * detaches a thread that sleeps out the bound. That thread then runs end_process_after, which
 * prints a notice, runs `last` under a second watchdog, and ends the process with _Exit. Every
 * later quit returns at once.
 */
#include "platform/win/quit_bound.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win/core/signal_stack.h"
#include "platform/win/detail/static_instance.h"

namespace win {
namespace {

// How long `last` may run once the clock ran out.
constexpr std::chrono::seconds last_act_limit{3};

struct quit_clock {
  std::mutex mutex;  // over the members
  bool on = false;
  bool started = false;
  std::chrono::milliseconds signal_bound{};
  std::function<void()> last;
};

quit_clock& clock() { return detail::static_instance<quit_clock>(); }

void say_quit_cut(std::chrono::milliseconds bound) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, "the quit did not end within %lld ms: the process ends now\n",
                                   static_cast<long long>(bound.count()));
  if (length <= 0) return;
  // Goes straight to the descriptor with write, bypassing stdio's buffer and lock, which the stuck
  // thread may hold.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
}

}  // namespace

void bound_quits(std::chrono::milliseconds signal_bound, std::function<void()> last) {
  std::lock_guard lock(clock().mutex);
  // Once a clock runs, its bound and `last` are fixed.
  if (clock().started) return;
  clock().on = true;
  clock().signal_bound = signal_bound;
  clock().last = std::move(last);
}

void begin_bounded_quit(std::chrono::milliseconds bound, int status) {
  std::function<void()> last;
  {
    std::lock_guard lock(clock().mutex);
    if (!clock().on || clock().started) return;
    clock().started = true;
    // A copy is taken so the clock thread runs `last` without holding the mutex.
    last = clock().last;
  }
  try {
    std::thread(with_signal_stack([bound, status, last = std::move(last)] {
      // For example, with a 5000 ms bound the notice and `last` start at 5 s. If `last` is still
      // running at 8 s, the watchdog ends the process.
      std::this_thread::sleep_for(bound);
      detail::end_process_after(
          [&] {
            say_quit_cut(bound);
            if (last) last();
          },
          last_act_limit, status);
    })).detach();
  } catch (const std::system_error& error) {
    // Nothing can bound this quit: it ends as it goes.
    std::fprintf(stderr, "the quit is not bounded: no thread for its clock (%s)\n", error.what());
  }
}

void detail::quit_signal_came() {
  std::chrono::milliseconds bound{};
  {
    std::lock_guard lock(clock().mutex);
    bound = clock().signal_bound;
  }
  begin_bounded_quit(bound, 0);
}

void detail::end_process_after(const std::function<void()>& last, std::chrono::milliseconds limit, int status) {
  try {
    // A second detached thread limits how long `last` may run. Without it, the process ends at
    // once and `last` never runs.
    std::thread(with_signal_stack([limit, status] {
      std::this_thread::sleep_for(limit);
      // _Exit skips atexit handlers and static destructors, which could wait on whatever holds the
      // quit up.
      std::_Exit(status);
    })).detach();
  } catch (const std::system_error&) {
    std::_Exit(status);
  }
  if (last) last();
  std::_Exit(status);
}

}  // namespace win

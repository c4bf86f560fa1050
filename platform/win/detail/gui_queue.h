#pragma once
// The GUI thread's queue: closures posted from any thread, messages sent from other threads
// (handled before posted ones), and timers. Drivers (headless, GTK) run it on the GUI thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win/types.h"

namespace win::detail {

using time_point = std::chrono::steady_clock::time_point;

// A call made from another thread that waits for the GUI thread to run it.
class pending_send {
 public:
  explicit pending_send(std::function<LRESULT()> call) : call_(std::move(call)) {}

  // GUI thread: runs the call unless the waiter gave up, then wakes the waiter.
  void run();
  // The GUI thread is gone: the waiter gets no result.
  void cancel();
  // Waiting thread: the result, or nothing when cancelled or `deadline` passed first (the
  // call then no longer runs if it has not started).
  std::optional<LRESULT> wait(std::optional<time_point> deadline);

 private:
  enum class state { queued, running, done, failed, abandoned };
  std::function<LRESULT()> call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  state state_ = state::queued;
  LRESULT result_ = 0;
};

struct timer_key {
  std::uintptr_t owner = 0;  // window handle value, 0 for thread timers
  std::uintptr_t id = 0;
  auto operator<=>(const timer_key&) const = default;
};

class gui_queue {
 public:
  static gui_queue& instance();

  // Opens the queue for the calling thread; `wakeup` is called (any thread, no lock held)
  // whenever new work arrives.
  bool open(std::function<void()> wakeup);
  // Closes it: queued closures are dropped, sends cancelled, timers removed.
  void close();
  bool is_open() const;
  bool on_owner_thread() const;

  bool post(std::function<void()> task);
  bool send(std::shared_ptr<pending_send> call);

  void set_timer(timer_key key, std::chrono::milliseconds interval, std::function<void()> fire);
  bool kill_timer(timer_key key);
  void kill_timers_of(std::uintptr_t owner);

  // GUI thread: runs sent calls, the posted closures queued so far and the due timers.
  int dispatch_ready();
  // GUI thread: runs only the sent calls (while it waits for another process).
  int dispatch_sent();
  // Whether sent calls, posted closures or due timers wait (a quit request is no work: a nested
  // loop runs on until it ends, and waiting ends on it).
  bool has_ready_work();
  // Sent calls waiting for the GUI thread.
  std::size_t sends_waiting() const;
  // Time until the next timer is due (zero when overdue), nothing without timers.
  std::optional<std::chrono::milliseconds> time_to_next_timer();
  // Headless: blocks until work may be ready (new work, a due timer, or a short poll when the
  // clock is a test clock).
  void wait_for_work();

  void request_quit(int exit_code);
  // True once after request_quit, with the code.
  bool take_quit(int& exit_code);

  void set_clock(std::function<time_point()> clock);
  time_point now() const;

 private:
  struct timer {
    std::chrono::milliseconds interval{};
    time_point due{};
    std::shared_ptr<std::function<void()>> fire;
  };
  bool run_one_sent();
  int fire_due_timers();
  void notify();

  mutable std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::function<void()> wakeup_;
  std::thread::id owner_{};
  bool open_ = false;
  std::deque<std::shared_ptr<pending_send>> sent_;
  std::deque<std::function<void()>> posted_;
  std::map<timer_key, timer> timers_;
  std::optional<int> quit_code_;
  std::function<time_point()> clock_;
};

}  // namespace win::detail

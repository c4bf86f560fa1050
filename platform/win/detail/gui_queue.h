#pragma once
// The GUI thread's queue: closures posted from any thread, messages sent from other threads
// (handled before posted ones), and timers. Drivers (headless, GTK) run it on the GUI thread.
// A quit goes first: the quit's own work (posted ahead) runs before the posted closures queued,
// and once a quit is requested posted closures and timers wait until the loop outside has taken
// it, while every nested loop up ends, as does every one entered later until the queue closes
// (nothing opened during the quit holds it).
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
#include <utility>
#include <vector>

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
  // The quit's own work: runs before the closures posted so far, as does what it posts on the
  // GUI thread while it runs.
  bool post_ahead(std::function<void()> task);
  bool send(std::shared_ptr<pending_send> call);

  void set_timer(timer_key key, std::chrono::milliseconds interval, std::function<void()> fire);
  bool kill_timer(timer_key key);
  void kill_timers_of(std::uintptr_t owner);

  // GUI thread: runs sent calls, the posted closures queued so far and the due timers.
  int dispatch_ready();
  // GUI thread: runs only the sent calls (while it waits for another process).
  int dispatch_sent();
  // Whether there is work to run now: sent calls, the quit's work, a nested loop a quit ends, or
  // (while no quit waits) posted closures and due timers. A quit alone is no work: waiting ends
  // on it.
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
  // A quit was requested since the queue opened (taken or not).
  bool quit_requested() const;

  // GUI thread: a nested loop (a pop-up menu, a message box, a file chooser, an engine's
  // dialog) runs until leave_nested_loop; `end` makes it return. A quit requested while it is up,
  // or before it starts (since the queue opened, taken or not), ends it: the queue's next round
  // runs `end` once, and a quit not taken stays for the loop outside, as Windows' modal loops end
  // on WM_QUIT. Off the GUI thread: 0, nothing is registered.
  std::uint64_t enter_nested_loop(std::function<void()> end);
  // Whether a quit ended it.
  bool leave_nested_loop(std::uint64_t loop);

  void set_clock(std::function<time_point()> clock);
  time_point now() const;

 private:
  struct timer {
    std::chrono::milliseconds interval{};
    time_point due{};
    std::shared_ptr<std::function<void()>> fire;
  };
  struct nested_loop {
    std::uint64_t id = 0;
    std::function<void()> end;
    bool ended = false;
  };
  bool run_one_sent();
  void run_task(const std::function<void()>& task, bool ahead);
  bool run_one_ahead();
  int end_nested_loops_on_quit();
  // Runs the quit's work and ends the nested loops a quit waits for; false once a quit waits.
  bool run_quit_first(int& count);
  int fire_due_timers();
  void notify();

  mutable std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::function<void()> wakeup_;
  std::thread::id owner_{};
  bool open_ = false;
  std::deque<std::shared_ptr<pending_send>> sent_;
  std::deque<std::function<void()>> posted_;
  std::deque<std::function<void()>> ahead_;  // the quit's own work
  bool running_ahead_ = false;               // GUI thread: the quit's work runs
  std::vector<nested_loop> nested_loops_;    // innermost last
  std::uint64_t next_nested_loop_ = 1;
  bool quit_requested_ = false;
  std::map<timer_key, timer> timers_;
  std::optional<int> quit_code_;
  std::function<time_point()> clock_;
};

// A nested loop on the GUI thread registered with its queue, from construction until leave()
// or destruction (see gui_queue::enter_nested_loop).
class nested_loop_scope {
 public:
  explicit nested_loop_scope(std::function<void()> end)
      : id_(gui_queue::instance().enter_nested_loop(std::move(end))) {}
  ~nested_loop_scope() { leave(); }
  nested_loop_scope(const nested_loop_scope&) = delete;
  nested_loop_scope& operator=(const nested_loop_scope&) = delete;

  // False off the GUI thread: no quit of the queue ends the loop.
  bool registered() const { return id_ != 0; }
  // Whether a quit ended the loop.
  bool leave() {
    const std::uint64_t id = std::exchange(id_, 0);
    return id != 0 && gui_queue::instance().leave_nested_loop(id);
  }

 private:
  std::uint64_t id_;
};

}  // namespace win::detail

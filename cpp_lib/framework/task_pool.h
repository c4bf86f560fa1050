#pragma once
// A scheduler of periodic and delayed work on one worker thread of its own.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "cpp_lib/framework/logger.h"

namespace task {

// Runs once per due time; returns the interval until the next run, counted from the end of this
// run. Zero ends the task.
using timing_task_fn = std::function<std::chrono::system_clock::duration()>;
using once_task_fn = std::function<void()>;

// One scheduled task's timer.
struct timer_handle_t;
using timer_map_t = std::map<std::shared_ptr<timer_handle_t>, std::shared_ptr<timer_handle_t>>;

class task_pool_t {
 public:
  explicit task_pool_t(const logger::log_callback_t& log);
  // Stops and joins a running pool; called on the pool's own worker it only stops it.
  ~task_pool_t();
  task_pool_t(const task_pool_t&) = delete;
  task_pool_t& operator=(const task_pool_t&) = delete;

  // Starts the worker thread unless it was started; true when it runs. False, with an error line,
  // when the system gives no thread: the tasks wait, and a later start tries again.
  bool start();
  // Ends every task (once tasks not yet run never run) and joins the worker. A stopped pool is
  // not started again. Called on the worker it throws std::system_error (resource deadlock).
  void stop();

  // First run at the wall-clock time `first_run` (at once when it is past), later runs after
  // the interval each run returns. A throwing task is logged and runs again after 60 s.
  std::shared_ptr<timer_handle_t> add_timing_task(std::chrono::system_clock::time_point first_run,
                                                  timing_task_fn task);
  // Runs `task` once after `delay`; a throw is logged.
  void add_once_task(std::chrono::system_clock::duration delay, once_task_fn task);

 private:
  struct impl;
  std::shared_ptr<impl> impl_;  // shared with the worker, which may outlive a pool destroyed on it
};

}  // namespace task

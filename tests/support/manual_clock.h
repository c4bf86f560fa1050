#pragma once
// Drives the logger's and the task pools' clocks from a test: the process runs on a manual
// clock set to a local time in a fixed time zone, and moves only when the test advances it.
#include <chrono>

namespace task {
class task_pool_t;
}

namespace test_support {

class manual_clock {
 public:
  // `time_zone` is a POSIX TZ text such as "CST-8" (UTC+8, no daylight saving).
  manual_clock(const char* time_zone, int year, int month, int day, int hour, int minute, int second);
  ~manual_clock();
  manual_clock(const manual_clock&) = delete;
  manual_clock& operator=(const manual_clock&) = delete;

  void advance(std::chrono::system_clock::duration step);
};

// Returns once the started `pool` has run every task due at the clock's present time (and
// the handlers those queued). Fails the test when that takes longer than 30 s.
void run_due_tasks(task::task_pool_t& pool);

// advance, then run_due_tasks.
void advance_and_run(manual_clock& clock, task::task_pool_t& pool, std::chrono::system_clock::duration step);

}  // namespace test_support

#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>

#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/task_pool.h"

namespace test_support {

manual_clock::manual_clock(const char* time_zone, int year, int month, int day, int hour, int minute,
                           int second) {
  setenv("TZ", time_zone, 1);
  tzset();
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  task::clock::use_manual_clock(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

manual_clock::~manual_clock() { task::clock::use_system_clock(); }

void manual_clock::advance(std::chrono::system_clock::duration step) { task::clock::advance_manual_clock(step); }

void run_due_tasks(task::task_pool_t& pool) {
  // A zero-delay task is due now, so it is collected together with every other due timer; the
  // second one runs behind all handlers queued in that round.
  auto done = std::make_shared<std::promise<void>>();
  pool.add_once_task(std::chrono::seconds(0), [&pool, done] {
    pool.add_once_task(std::chrono::seconds(0), [done] { done->set_value(); });
  });
  if (done->get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the task pool did not run its due tasks";
  }
}

void advance_and_run(manual_clock& clock, task::task_pool_t& pool, std::chrono::system_clock::duration step) {
  clock.advance(step);
  run_due_tasks(pool);
}

}  // namespace test_support

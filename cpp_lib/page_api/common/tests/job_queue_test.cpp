/*
 * Checks job_queue_t and job_worker_t across threads. Jobs come out of take in the order they were
 * pushed, and a null job ends a take loop. A worker the system refuses a thread logs it, and its
 * jobs wait for a later start, which runs them.
 */
#include "cpp_lib/page_api/common/job_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/refused_threads.h"

namespace zorvik {
namespace {

TEST(job_queue, takes_jobs_in_push_order_across_threads) {
  job_queue_t queue;
  std::vector<int> order;
  std::thread worker([&] {
    while (auto job = queue.take()) job();
  });
  for (int i = 0; i < 100; ++i) queue.push([&order, i] { order.push_back(i); });
  // A null job makes take return an empty function, which ends the worker's loop so join returns.
  queue.push(nullptr);
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A worker the system gives no thread logs it; the jobs wait for the next start, which runs them.
TEST(job_queue, a_worker_without_a_thread_is_logged_and_the_next_start_runs_the_waiting_jobs) {
  job_queue_t queue;
  test_support::captured_log_t log;
  job_worker_t worker(queue, log.callback());
  {
    test_support::refused_threads refused;
    // refused_threads is in force only inside this block, so the second start gets a thread.
    worker.start();
  }
  EXPECT_TRUE(log.contains("page api jobs not run: no thread (")) << "no line";
  std::promise<void> ran;
  queue.push([&ran] { ran.set_value(); });
  worker.start();
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zorvik

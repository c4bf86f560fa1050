/*
 * Tests ThreadPool: a size of zero becomes one worker, and committed jobs run in parallel and
 * return results or exceptions through futures. Destroying the pool stops it and drops jobs still
 * queued. A pool that could not start all its threads still runs its jobs and later fills up to
 * its size.
 */
#include "cpp_lib/framework/thread_pool.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tests/support/refused_threads.h"

namespace {

TEST(thread_pool, SizeZeroCountsAsOne) {
  // Before any job is committed, idle_count equals the number of workers.
  EXPECT_EQ(ThreadPool(0).idle_count(), 1);
  EXPECT_EQ(ThreadPool(4).idle_count(), 4);
}

TEST(thread_pool, JobsRunInParallelAndReturnResults) {
  ThreadPool pool(4);
  // The latch opens only when four jobs wait at once, so a pool running fewer in parallel would
  // hang here.
  std::latch all_running(4);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 4; ++i) {
    // Each job returns only once all four run at the same time.
    results.push_back(pool.commit([&all_running](int value) {
      all_running.arrive_and_wait();
      return value * 10;
    }, i));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].get(), i * 10);
}

TEST(thread_pool, ThrowingJobDeliversItsExceptionAndThePoolGoesOn) {
  ThreadPool pool(1);
  auto failed = pool.commit([]() -> int { throw std::invalid_argument("bad ip"); });
  try {
    // get rethrows the exception the job threw, with its message intact.
    failed.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "bad ip");
  }
  // The pool keeps working after a throwing job, and extra commit arguments are passed to the job.
  EXPECT_EQ(pool.commit([](int a, int b) { return a + b; }, 2, 3).get(), 5);
}

TEST(thread_pool, DestructionDiscardsQueuedJobsAndRefusesCommits) {
  auto pool = std::make_optional<ThreadPool>(1);
  std::promise<void> started;
  std::string refusal;
  // This job occupies the only worker, so the job queued next stays in the queue until
  // destruction.
  auto running = pool->commit([&] {
    started.set_value();
    // Runs until the destructor has begun: then commit refuses.
    while (true) {
      try {
        pool->commit([] {});
      } catch (const std::runtime_error& error) {
        refusal = error.what();
        return 1;
      }
      std::this_thread::yield();
    }
  });
  auto queued = pool->commit([] { return 2; });
  started.get_future().wait();
  // reset runs the destructor. Once it has begun, commit throws, the running job returns 1, and
  // the worker leaves.
  pool.reset();
  EXPECT_EQ(running.get(), 1);
  EXPECT_EQ(refusal, "commit on ThreadPool is stopped.");
  try {
    queued.get();
    ADD_FAILURE() << "the queued job ran";
  } catch (const std::future_error& error) {
    // The queued job never ran, and its future reports broken_promise.
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

// A pool the system gives fewer threads than asked still runs its jobs; one given none fails
// each job alone; once threads can be had again it grows to its size.
TEST(thread_pool, APoolGivenFewerThreadsThanAskedRunsItsJobsAndGrowsLater) {
  std::optional<ThreadPool> one_of_four;
  {
    // Here only one worker could be started. The pool reports one idle worker yet runs all four
    // jobs one after another.
    test_support::refused_threads refused(1);
    one_of_four.emplace(4);
  }
  EXPECT_EQ(one_of_four->idle_count(), 1);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 4; ++i) results.push_back(one_of_four->commit([](int value) { return value * 10; }, i));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].get(), i * 10);

  std::optional<ThreadPool> none;
  {
    test_support::refused_threads refused;
    none.emplace(4);
    // With no worker at all and none obtainable, commit throws system_error.
    EXPECT_THROW(none->commit([] { return 1; }), std::system_error);
  }
  std::latch all_running(4);
  std::vector<std::future<void>> parallel;
  // Once threads can be made again, the latch proves that four jobs run at the same time.
  for (int i = 0; i < 4; ++i) parallel.push_back(none->commit([&all_running] { all_running.arrive_and_wait(); }));
  for (auto& job : parallel) job.get();
}

}  // namespace

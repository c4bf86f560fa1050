/*
 * Tests for task::task_pool_t use a manual clock that task::clock reads in these tests. Timing
 * tasks return the delay to their next run, and a delay of zero ends them. Once tasks run a single
 * time after a delay, and every task runs on the one worker thread that start creates. The fixture
 * collects log lines under a mutex because the worker logs while the test thread reads.
 * advance_and_run and run_due_tasks step simulated time and let due tasks run, while the tests
 * where the pool runs on its own wait on promises with a timeout.
 */
#include "cpp_lib/framework/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cpp_lib/framework/clock.h"
#include "tests/support/manual_clock.h"
#include "tests/support/refused_threads.h"

namespace {

using namespace std::chrono_literals;
using test_support::advance_and_run;
using test_support::run_due_tasks;

// The defaulted comparison lets EXPECT_EQ compare whole vectors of log entries.
struct log_entry {
  logger::level_t level;
  std::string text;
  bool operator==(const log_entry&) const = default;
};

class task_pool_test : public ::testing::Test {
 protected:
  // Fixes the simulated wall time that every test starts from.
  test_support::manual_clock clock{"CST-8", 2026, 12, 12, 11, 40, 5};
  std::mutex log_mutex;
  std::vector<log_entry> log_lines;
  // The worker may call this callback while the test thread reads, hence the lock. logged()
  // returns a copy so assertions do not race later lines.
  task::task_pool_t pool{[this](logger::level_t level, const std::string& text) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back({level, text});
  }};

  std::vector<log_entry> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }
};

TEST_F(task_pool_test, TasksAddedBeforeStartRunAfterItAndPastFirstRunIsDueAtOnce) {
  std::atomic<int> timing_runs{0}, once_runs{0};
  // This task was due an hour ago, so it runs at the first run_due_tasks after start. Returning 0s
  // ends it, which is why 48 simulated hours later it has still run once.
  pool.add_timing_task(task::clock::system_now() - 1h, [&] {
    ++timing_runs;
    return 0s;  // ends the task
  });
  pool.add_once_task(0s, [&] { ++once_runs; });
  // Nothing runs before start, even though both tasks are already due.
  EXPECT_EQ(timing_runs + once_runs, 0);
  ASSERT_TRUE(pool.start());
  run_due_tasks(pool);
  EXPECT_EQ(timing_runs, 1);
  EXPECT_EQ(once_runs, 1);
  advance_and_run(clock, pool, 48h);
  EXPECT_EQ(timing_runs, 1);
  EXPECT_EQ(once_runs, 1);
}

TEST_F(task_pool_test, IntervalCountsFromTheEndOfEachRun) {
  auto start = task::clock::system_now();
  std::mutex mutex;
  std::vector<std::chrono::system_clock::time_point> run_times;
  // Worked timing: the task is due at start + 1 s and its run lasts 2 s, so it ends at start + 3
  // s. The next run is due 5 s after that end, at start + 8 s, not at start + 6 s.
  pool.add_timing_task(start + 1s, [&] {
    {
      std::lock_guard lock(mutex);
      run_times.push_back(task::clock::system_now());
    }
    clock.advance(2s);  // the run itself takes 2 s
    return std::chrono::system_clock::duration(5s);
  });
  pool.start();
  advance_and_run(clock, pool, 999ms);
  EXPECT_TRUE(run_times.empty());
  advance_and_run(clock, pool, 1ms);  // start + 1 s
  ASSERT_EQ(run_times.size(), 1u);
  advance_and_run(clock, pool, 5s - 1ms);  // the run ended at start + 3 s
  EXPECT_EQ(run_times.size(), 1u);
  // This step reaches start + 8 s exactly.
  advance_and_run(clock, pool, 1ms);
  ASSERT_EQ(run_times.size(), 2u);
  EXPECT_EQ(run_times[0], start + 1s);
  EXPECT_EQ(run_times[1], start + 8s);
}

TEST_F(task_pool_test, ThrowingTimingTaskIsLoggedAndRunsAgainAfter60s) {
  std::atomic<int> std_runs{0}, other_runs{0};
  auto now = task::clock::system_now();
  // A std exception, a thrown int and an empty function below all log the same "unknown exception"
  // line, and each is due again 60 s later.
  pool.add_timing_task(now, [&]() -> std::chrono::system_clock::duration {
    ++std_runs;
    throw std::runtime_error("x");
  });
  pool.add_timing_task(now, [&]() -> std::chrono::system_clock::duration {
    ++other_runs;
    throw 42;
  });
  pool.add_timing_task(now, task::timing_task_fn());  // an empty task counts as a throw
  pool.start();
  run_due_tasks(pool);
  const log_entry thrown{logger::level_t::error, "timing task capture unknown exception"};
  EXPECT_EQ(logged(), std::vector<log_entry>(3, thrown));
  // One millisecond before the retry, each throwing task has still run only once.
  advance_and_run(clock, pool, 60s - 1ms);
  EXPECT_EQ(std_runs + other_runs, 2);
  advance_and_run(clock, pool, 1ms);
  EXPECT_EQ(std_runs, 2);
  EXPECT_EQ(other_runs, 2);
  // The empty task is retried as well, so every one of the three logs twice.
  EXPECT_EQ(logged(), std::vector<log_entry>(6, thrown));
}

TEST_F(task_pool_test, ThrowingOnceTaskIsLoggedAndGone) {
  std::atomic<int> runs{0};
  // A throwing once task is logged and dropped, so it does not run again even 120 s later. The
  // empty once task adds the second log line.
  pool.add_once_task(3s, [&] {
    ++runs;
    throw 1;
  });
  pool.add_once_task(3s, task::once_task_fn());
  pool.start();
  advance_and_run(clock, pool, 3s - 1ms);
  EXPECT_EQ(runs, 0);
  advance_and_run(clock, pool, 1ms);
  advance_and_run(clock, pool, 120s);
  EXPECT_EQ(runs, 1);
  const log_entry thrown{logger::level_t::error, "once task capture unknown exception"};
  EXPECT_EQ(logged(), std::vector<log_entry>(2, thrown));
}

TEST_F(task_pool_test, AfterStopNoTaskRuns) {
  std::atomic<int> runs{0};
  pool.add_timing_task(task::clock::system_now() + 5s, [&] {
    ++runs;
    return std::chrono::system_clock::duration(1s);
  });
  pool.add_once_task(5s, [&] { ++runs; });
  pool.start();
  run_due_tasks(pool);
  pool.stop();  // joins the worker: nothing can run from here on
  clock.advance(10s);
  // A task added after stop with no delay still never runs.
  pool.add_once_task(0s, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
}

// The test expects stop to report the error std::thread::join gives when a thread joins itself.
// The error is caught inside the task and passed out through the promise.
TEST_F(task_pool_test, StopOnTheWorkerThrowsResourceDeadlock) {
  std::promise<std::error_code> stopped;
  pool.add_once_task(0s, [&] {
    try {
      pool.stop();
      stopped.set_value({});
    } catch (const std::system_error& error) {
      stopped.set_value(error.code());
    }
  });
  pool.start();
  EXPECT_EQ(stopped.get_future().get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
}

TEST_F(task_pool_test, TasksDueTogetherRunOneAfterAnotherOnTheWorker) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> active{0}, most_active{0}, runs{0};
  // body counts how many runs overlap and records the most. The yield gives any overlapping run a
  // chance to start, and the set records which thread ran each body.
  auto body = [&] {
    int now_active = ++active;
    most_active = std::max(most_active.load(), now_active);
    std::this_thread::yield();
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    ++runs;
    --active;
  };
  // Four timing tasks and four once tasks all fall due at start + 1 s.
  auto due = task::clock::system_now() + 1s;
  for (int i = 0; i < 4; ++i) {
    pool.add_timing_task(due, [&] {
      body();
      return 0s;
    });
    pool.add_once_task(1s, body);
  }
  pool.start();
  advance_and_run(clock, pool, 1s);
  EXPECT_EQ(runs, 8);
  EXPECT_EQ(most_active, 1);
  ASSERT_EQ(threads.size(), 1u);
  // The single thread that ran the eight bodies is the pool's worker, not the test thread.
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(task_pool_test, TaskAddedFromATaskRuns) {
  std::promise<void> inner_ran;
  // Adding a task from inside a running task must not block. The inner task is due 2 s after the
  // outer one runs.
  pool.add_once_task(0s, [&] { pool.add_once_task(2s, [&] { inner_ran.set_value(); }); });
  pool.start();
  run_due_tasks(pool);
  advance_and_run(clock, pool, 2s);
  EXPECT_EQ(inner_ran.get_future().wait_for(0s), std::future_status::ready);
}

TEST_F(task_pool_test, DestroyingARunningPoolStopsItEvenFromItsOwnWorker) {
  {
    // This pool has an empty log callback and a task due in an hour. Leaving the scope must stop
    // the pool and join its worker.
    task::task_pool_t running{logger::log_callback_t()};
    running.add_timing_task(task::clock::system_now() + 1h, [] { return 1s; });
    running.start();
  }  // joined here
  auto owned = std::make_unique<task::task_pool_t>(logger::log_callback_t());
  std::promise<void> destroyed;
  // The once task destroys its own pool from the worker. Unlike stop, the destructor is expected
  // to return, and the promise is then set within 30 s.
  owned->add_once_task(0s, [&] {
    owned.reset();
    destroyed.set_value();
  });
  owned->start();
  EXPECT_EQ(destroyed.get_future().wait_for(30s), std::future_status::ready);
}

// Without a thread the pool says so and its tasks wait; a later start runs them.
TEST_F(task_pool_test, AStartTheSystemGivesNoThreadIsLoggedAndALaterStartRunsTheTasks) {
  std::promise<void> ran;
  pool.add_once_task(0s, [&ran] { ran.set_value(); });
  {
    // While refused is in scope, no thread can be made, so start returns false and the task stays
    // queued.
    test_support::refused_threads refused;
    EXPECT_FALSE(pool.start());
  }
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logger::level_t::error);
  // rfind with position 0 tests only the prefix, because the rest of the message varies.
  EXPECT_EQ(lines[0].text.rfind("timing tasks not run: no thread (", 0), 0u) << lines[0].text;
  ASSERT_TRUE(pool.start());
  // The pool now runs on its own, so the test waits for the task in real time.
  EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
}

// A start of a running pool answers true and starts no second worker.
TEST_F(task_pool_test, AStartOfARunningPoolAnswersTrueAndAddsNoWorker) {
  const auto threads = [] {
    // Each entry in /proc/self/task is one thread of this process, so the count shows whether a
    // second worker appeared.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  ASSERT_TRUE(pool.start());
  const auto running = threads();
  EXPECT_TRUE(pool.start());
  EXPECT_EQ(threads(), running);
}

}  // namespace

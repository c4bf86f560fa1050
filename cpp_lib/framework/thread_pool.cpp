/*
 * Implements a pool of worker threads that take jobs from a shared queue guarded by mutex_ and
 * wait on wake_. The constructor starts workers up to size_, and make_room retries any that could
 * not be started, failing only when no worker exists at all. The destructor sets stopped_, wakes
 * every worker and joins each one.
 */
#include "cpp_lib/framework/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/win/core/signal_stack.h"

// A size of 0 becomes 1. The int comparison keeps the uint16 argument from wrapping.
ThreadPool::ThreadPool(std::uint16_t size) : size_(std::max<int>(size, 1)) {
  std::lock_guard lock(mutex_);
  add_missing_workers();
}

// Both callers hold mutex_. The loop stops at the first thread that cannot be created, and idle_
// counts only the workers that did start.
void ThreadPool::add_missing_workers() {
  while (static_cast<int>(workers_.size()) < size_) {
    try {
      workers_.emplace_back(win::with_signal_stack([this] { work(); }));
    } catch (const std::system_error&) {
      return;
    }
    ++idle_;
  }
}

void ThreadPool::make_room() {
  std::lock_guard lock(mutex_);
  add_missing_workers();
  if (workers_.empty())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread for a job");
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);  // a worker between its check and its wait cannot miss the wake-up
    stopped_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::work() {
  while (!stopped_) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      // After stop, a worker that finds a job still takes it and runs it, and the loop condition
      // then ends the worker.
      if (stopped_ && jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop();
    }
    --idle_;
    job();
    ++idle_;
  }
}

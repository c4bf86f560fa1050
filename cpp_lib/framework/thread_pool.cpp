#include "cpp_lib/framework/thread_pool.h"

#include <algorithm>

ThreadPool::ThreadPool(std::uint16_t size) {
  int count = std::max<int>(size, 1);
  idle_ = count;
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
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
      if (stopped_ && jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop();
    }
    --idle_;
    job();
    ++idle_;
  }
}

#pragma once
// Runs short jobs in parallel on a fixed set of worker threads; each caller gets a future.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
 public:
  // Starts `size` workers (0 counts as 1), or as many as the system gives; each commit asks
  // again for the others.
  explicit ThreadPool(std::uint16_t size);
  // Lets every worker finish its running job, discards the jobs still queued (their futures
  // report a broken promise) and joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `function(args...)`; the future delivers its result or its exception. Throws
  // std::runtime_error once the pool is being destroyed, std::system_error when the pool has no
  // worker and the system gives none.
  template <typename Function, typename... Args>
  auto commit(Function&& function, Args&&... args) -> std::future<std::invoke_result_t<Function, Args...>> {
    using result_t = std::invoke_result_t<Function, Args...>;
    if (stopped_) throw std::runtime_error("commit on ThreadPool is stopped.");
    make_room();
    auto task = std::make_shared<std::packaged_task<result_t()>>(
        std::bind(std::forward<Function>(function), std::forward<Args>(args)...));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace([task] { (*task)(); });
    }
    wake_.notify_one();
    return result;
  }

  // Workers not running a job at this moment.
  int idle_count() const { return idle_; }

 private:
  void work();
  // Asks again for the workers the system refused; throws std::system_error when the pool
  // still has none.
  void make_room();
  void add_missing_workers();  // with mutex_ held

  const int size_;
  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> idle_{0};
};

#pragma once
// The page API's queue of jobs, run in order by one worker thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "cpp_lib/framework/logger.h"

namespace zorvik {

struct job_queue_t {
  using job_t = std::function<void()>;

  // Appends a job (an empty one ends the worker that takes it) and wakes one waiting worker.
  void push(job_t job);
  // Waits until a job is queued, then removes and returns the front one.
  job_t take();

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<job_t> jobs;
};

// The thread that runs the jobs of a queue one at a time, in order. A job that throws is
// logged; the worker ends on an empty job or, once stopped, on the next job it takes.
class job_worker_t {
 public:
  job_worker_t(job_queue_t& jobs, logger::log_callback_t log);
  ~job_worker_t();
  job_worker_t(const job_worker_t&) = delete;
  job_worker_t& operator=(const job_worker_t&) = delete;

  // Starts a new worker (stopping one still running first); without a thread for it the jobs
  // wait for the next start, with an error line.
  void start();
  // Ends the worker: the job it runs finishes, the jobs queued stay for the next worker.
  void stop();
  // Waits until the worker has ended by itself (on an empty job).
  void join();

 private:
  void run();

  job_queue_t& jobs_;
  logger::log_callback_t log_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace zorvik

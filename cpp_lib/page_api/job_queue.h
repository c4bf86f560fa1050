#pragma once
// The page API's queue of jobs, run in order by one worker thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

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

}  // namespace zorvik

/*
 * Producers append a job under the mutex and wake one waiter; take blocks until the deque holds a
 * job, then pops the oldest one first.
 */
#include "cpp_lib/page_api/job_queue.h"

namespace zorvik {

void job_queue_t::push(job_t job) {
  {
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
  }
  ready.notify_one();
}

job_queue_t::job_t job_queue_t::take() {
  std::unique_lock lock(mutex);
  ready.wait(lock, [this] { return !jobs.empty(); });
  job_t job = std::move(jobs.front());
  jobs.pop_front();
  return job;
}

}  // namespace zorvik

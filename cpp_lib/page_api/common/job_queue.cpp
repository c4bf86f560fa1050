/*
 * A mutex-guarded deque with a condition variable feeds one worker thread. push appends under the
 * lock and notifies after releasing it, and take blocks until the deque is non-empty. The worker
 * loops on take and treats an empty job as the signal to end. stop() sets the flag, pushes that
 * signal, joins the thread, then removes a signal left queued.
 */
#include "cpp_lib/page_api/common/job_queue.h"

#include <iterator>
#include <system_error>

#include "platform/win/core/signal_stack.h"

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

job_worker_t::job_worker_t(job_queue_t& jobs, logger::log_callback_t log) : jobs_(jobs), log_(std::move(log)) {}

job_worker_t::~job_worker_t() { stop(); }

void job_worker_t::start() {
  stop();
  stop_ = false;
  try {
    // The worker runs inside with_signal_stack. A failed thread creation leaves thread_
    // unjoinable, so a later stop() does nothing.
    thread_ = std::thread(win::with_signal_stack([this] { run(); }));
  } catch (const std::system_error& error) {
    logger::log_format(log_, logger::level_t::error, "page api jobs not run: no thread (%s)", error.what());
  }
}

void job_worker_t::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // The empty job wakes a worker blocked in take. stop_ makes the worker end even when real jobs
  // are queued ahead of the signal.
  jobs_.push(nullptr);
  thread_.join();
  // A worker that had ended already, or that ended on an earlier job, left the wake-up job
  // queued: drop it, or it would end the next worker at once.
  std::lock_guard lock(jobs_.mutex);
  for (auto job = jobs_.jobs.rbegin(); job != jobs_.jobs.rend(); ++job) {
    if (!*job) {
      // Reverse iterator to forward position: std::next(job).base() points at the same element as
      // job. Only the newest empty job is removed.
      jobs_.jobs.erase(std::next(job).base());
      break;
    }
  }
}

void job_worker_t::join() {
  if (thread_.joinable()) thread_.join();
}

void job_worker_t::run() {
  for (;;) {
    job_queue_t::job_t job = jobs_.take();
    // Checked after take, so a worker that has been told to stop ends on whatever it takes next.
    if (stop_ || !job) return;
    try {
      job();
    } catch (const std::exception& e) {
      logger::log_format(log_, logger::level_t::error, "page api job failed: %s", e.what());
    }
  }
}

}  // namespace zorvik

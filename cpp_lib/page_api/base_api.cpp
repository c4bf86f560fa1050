/*
 * Builds the page API's shared state and runs its life cycle. The constructor sizes the thread
 * pool to the hardware. The destructor stops the job worker and the monitor service. start()
 * launches the monitor service and loads the key/value store from the application directory. The
 * job worker is one thread that drains the job queue until it meets a null job or the stop flag.
 * The main page name and the key/value store are each guarded by their own mutex.
 */
#include "cpp_lib/page_api/base_api.h"

#include <algorithm>
#include <iterator>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/string_map_file.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/base_api_impl.h"

namespace zorvik {

namespace {

// hardware_concurrency returns 0 when the count is unknown; max turns that into 1. Example: 0
// gives 1, and 8 gives 8.
std::uint16_t thread_pool_size() {
  return static_cast<std::uint16_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

// Members are built in declaration order, so web_logger already exists when web_log and
// web_log_file are made from it.
base_api_t::impl::impl(logger::log_callback_t owner_log, task::task_pool_t& pool)
    : log(std::move(owner_log)),
      web_log(logger::make_log_callback(web_logger)),
      task_pool(pool),
      thread_pool(thread_pool_size()),
      web_log_file(std::make_unique<logger::sink::per_day_file_t>(web_logger, pool, "web")) {}

// The worker is stopped before any member is destroyed: destroying a still-joinable std::thread
// calls std::terminate.
base_api_t::impl::~impl() {
  stop_job_worker();
  stop_monitor_service();
}

// The map's lock is held for the whole load, so no page call reads a half-filled map.
bool base_api_t::impl::load_keylocal() {
  std::lock_guard lock(keylocal.mutex);
  return load_string_map_file(sys_util::get_app_dir() + keylocal_file, keylocal.data);
}

bool base_api_t::impl::save_keylocal() {
  // The map's mutex is held for the whole save, so two saves never interleave.
  std::lock_guard lock(keylocal.mutex);
  return save_string_map_file(sys_util::get_app_dir() + keylocal_file, keylocal.data);
}

// The old worker is stopped first, because assigning to a joinable std::thread terminates.
// job_stop is cleared before the new thread starts, or the new worker would return on its first
// job.
void base_api_t::impl::start_job_worker() {
  stop_job_worker();
  job_stop = false;
  job_worker = std::thread([this] { run_jobs(); });
}

void base_api_t::impl::stop_job_worker() {
  if (!job_worker.joinable()) return;
  job_stop = true;
  // The null job wakes a worker blocked in take; run_jobs returns on it.
  jobs.push(nullptr);
  job_worker.join();
  // A worker that had ended already, or that ended on an earlier job, left the wake-up job
  // queued: drop it, or it would end the next worker at once.
  std::lock_guard lock(jobs.mutex);
  // Searches from the back and erases only one null job. std::next(job).base() yields the forward
  // iterator of the same element. Example: [A, null] becomes [A].
  for (auto job = jobs.jobs.rbegin(); job != jobs.jobs.rend(); ++job) {
    if (!*job) {
      jobs.jobs.erase(std::next(job).base());
      break;
    }
  }
}

// A job taken after job_stop is set is dropped, not run. A std::exception from a job is logged and
// the worker goes on with the next job.
void base_api_t::impl::run_jobs() {
  for (;;) {
    job_queue_t::job_t job = jobs.take();
    if (job_stop || !job) return;
    try {
      job();
    } catch (const std::exception& e) {
      logger::log_format(log, logger::level_t::error, "page api job failed: %s", e.what());
    }
  }
}

std::string base_api_t::impl::main_web_name() const {
  std::lock_guard lock(main_web_mutex);
  return main_web;
}

void base_api_t::impl::set_main_web_name(const std::string& name) {
  std::lock_guard lock(main_web_mutex);
  main_web = name;
}

base_api_t::base_api_t(std::unique_ptr<impl> state) : state_(std::move(state)) {}

base_api_t::base_api_t(logger::log_callback_t log, task::task_pool_t& pool)
    : state_(std::make_unique<impl>(std::move(log), pool)) {}

base_api_t::~base_api_t() = default;

// A failed load is only logged, so start still returns true.
bool base_api_t::start() {
  state_->start_monitor_service();
  if (!state_->load_keylocal()) {
    logger::log_format(state_->log, logger::level_t::error, "load local_data_dat.dat error");
  }
  return true;
}

}  // namespace zorvik

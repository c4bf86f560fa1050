/*
 * Wires the "web" logger channel to its callback and to a per-day file sink on the task pool. It
 * also sizes the worker pool.
 */
#include "cpp_lib/page_api/common/page_log.h"

#include <algorithm>
#include <thread>

namespace zorvik {

// The members are initialised in declaration order: channel_ comes first, so both callback_ and
// file_ get a constructed channel.
page_log_t::page_log_t(task::task_pool_t& pool)
    : callback_(logger::make_log_callback(channel_)), file_(channel_, pool, "web") {}

std::uint16_t worker_pool_size() {
  // hardware_concurrency may return 0 when unknown, so the max with 1 guarantees one worker.
  return static_cast<std::uint16_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace zorvik

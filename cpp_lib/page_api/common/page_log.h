#pragma once
// What both page API objects build alike: the pages' own log channel and the size of the
// worker pool their pings run on.
#include <cstdint>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

namespace zorvik {

// The log channel "web": lines passed to its callback go to a per-day file written on the task
// pool (debug lines only when config/config.ini [log] level is a true flag).
class page_log_t {
 public:
  explicit page_log_t(task::task_pool_t& pool);
  page_log_t(const page_log_t&) = delete;
  page_log_t& operator=(const page_log_t&) = delete;

  const logger::log_callback_t& callback() const { return callback_; }

 private:
  logger::logger_t channel_;
  logger::log_callback_t callback_;
  logger::sink::per_day_file_t file_;
};

// One worker per hardware thread, at least one.
std::uint16_t worker_pool_size();

}  // namespace zorvik

#pragma once
// The process-wide print manager. Printing itself is not built yet: this stand-in has
// the manager's life cycle and its log channel "invoice", and prints nothing.

#include <memory>
#include <mutex>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

class invoice_manager_t {
public:
  // Created on the first call, once, also when several threads call at the same time.
  static invoice_manager_t* instance();

  // Opens the manager's log channel (with its own running task pool), replacing any
  // earlier one, and logs "invoice print manager start.".
  void start();

private:
  invoice_manager_t() = default;

  struct log_holder_t {
    log_holder_t();
    logger::logger_t logger;
    logger::log_callback_t log;
    task::task_pool_t tasks;
    logger::sink::per_day_file_t log_file;
  };

  std::mutex mutex;
  std::unique_ptr<log_holder_t> log_holder;
};

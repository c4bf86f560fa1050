/*
 * Keeps the process-wide manager's log channel: start() replaces the holder under the mutex, and
 * the holder's constructor builds the channel and starts its own pool.
 */
#include "app_cashier/invoice_manager.h"

invoice_manager_t::log_holder_t::log_holder_t()
    : log(logger::make_log_callback(logger)), tasks(log), log_file(logger, tasks, "invoice") {
  tasks.start();
}

invoice_manager_t* invoice_manager_t::instance() {
  static invoice_manager_t* manager = new invoice_manager_t();
  return manager;
}

void invoice_manager_t::start() {
  std::lock_guard lock(mutex);
  log_holder = std::make_unique<log_holder_t>();
  logger::log_format(log_holder->log, logger::level_t::info, "invoice print manager start.");
}

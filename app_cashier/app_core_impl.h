/*
 * Holds the state behind app_core_t. Its members are public so app_core_t can forward to them and
 * hand them out, while the task bodies, the port settings and the upgrade-watch bookkeeping stay
 * private to impl's methods. Declaration order is the initialisation order, so logger must stay
 * above log, and log above tasks and api.
 */
#pragma once
// The application core's members and periodic tasks, behind app_core_t.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app_cashier/app_core.h"
#include "platform/win/core/last_error.h"

struct app_core_t::impl {
  explicit impl(ports_t ports);
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  void read_server_config();
  bool start_local_services();
  void stop_local_services();
  void set_main_window(HWND window);

  logger::logger_t logger;
  std::unique_ptr<logger::sink::per_day_file_t> log_file;
  logger::log_callback_t log;
  task::task_pool_t tasks;
  zorvik::base_api_t api;
  std::unique_ptr<page_host_t> page_host;
  std::string local_port;
  std::unique_ptr<local_server_t> local_server;
  bool local_server_started = false;
  bool charge_linkage_started = false;
  bool partner_channel = false;
  std::string server_ip;
  std::string http_port;
  std::string api_port;
  std::string bar_id;
  std::string bar_name;
  std::unique_ptr<zorvik::charge_linkage_t> charge_linkage;
  // Points at the process-wide invoice_manager_t::instance(); impl never deletes it.
  invoice_manager_t* print_manager = nullptr;
  std::function<void()> quit_main_process;
  std::function<void(bool enabled)> set_f5_enabled;
  zorvik::outbound::stop_t quit_calls;

private:
  std::chrono::system_clock::duration clear_memory_task();
  std::chrono::system_clock::duration resend_task();
  std::chrono::system_clock::duration upgrade_watch_task();
  void print_manager_start_task();

  const ports_t ports;
  // Touched by the pool thread only.
  bool upgrade_announced = false;
  DWORD upgrade_watch_error = ERROR_SUCCESS;  // of the last look that could not tell
  // Started by start_on_first_free_port and joined in ~impl.
  std::thread local_server_starter;
};

#pragma once
// The console's application core: its log channel and task pool with the periodic tasks,
// the page API, the page host, the local file server, the charge-linkage server and the
// café server settings.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app_cashier/charge_linkage.h"
#include "app_cashier/invoice_manager.h"
#include "app_cashier/local_server.h"
#include "app_cashier/page_host.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "platform/win/windows.h"

class app_core_t {
public:
  // Where the services listen: the file server on the first free port from
  // first_local_port, the charge linkage on charge_linkage_port (0: any free port).
  struct ports_t {
    int first_local_port = 9980;
    int charge_linkage_port = zorvik::charge_linkage_t::impl::default_port;
  };

  app_core_t();
  explicit app_core_t(ports_t ports);
  ~app_core_t();
  app_core_t(const app_core_t&) = delete;
  app_core_t& operator=(const app_core_t&) = delete;

  // The café server's address and ports from config.toml and the café's id and name
  // from the registry; nothing in the partner edition. Throws a std::exception when
  // config.toml cannot be used.
  void read_server_config();

  // Page API service, charge-linkage server, print manager and (on a thread of its
  // own) the local file server; true when the file server's port was seen listening
  // within about 2 s.
  bool start_local_services();

  // The main window, once it exists: page calls and the charge linkage report to it.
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
  std::unique_ptr<zorvik::charge_linkage_t::impl> charge_linkage;
  invoice_manager_t* print_manager = nullptr;
  // The main window's quit path, run after the service settings were launched.
  std::function<void()> quit_main_process;
  // Sets the shell's F5 flag; the 5 s task keeps it equal to config/config.ini
  // [web] enable_f5 being "on".
  std::function<void(bool enabled)> set_f5_enabled;

private:
  std::chrono::system_clock::duration clear_memory_task();
  std::chrono::system_clock::duration resend_task();
  std::chrono::system_clock::duration upgrade_watch_task();
  void print_manager_start_task();

  const ports_t ports;
  bool upgrade_announced = false;  // touched by the pool thread only
  std::thread local_server_starter;
};

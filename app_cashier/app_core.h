#pragma once
// The console's application core: its log channel and task pool with the periodic tasks,
// the page API, the page host, the local file server, the charge-linkage server and the
// café server settings.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_cashier/charge_linkage.h"
#include "cpp_lib/framework/outbound_http.h"
#include "app_cashier/print/invoice_manager.h"
#include "app_shared/local_server.h"
#include "app_shared/page_host.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "platform/win/windows.h"

class app_core_t {
public:
  struct impl;

  // Where the services listen: the file server on the first free port from
  // first_local_port, the charge linkage on charge_linkage_port (0: any free port).
  struct ports_t {
    int first_local_port = 9980;
    int charge_linkage_port = zorvik::charge_linkage_t::default_port;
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
  // Stops the file server and the charge-linkage server, each only when it was started.
  void stop_local_services();

  // The main window, once it exists: page calls and the charge linkage report to it.
  void set_main_window(HWND window);
  // The main window's quit path, run after the service settings were launched.
  void set_quit_main_process(std::function<void()> quit);
  // Sets the shell's F5 flag; the 5 s task keeps it equal to config/config.ini
  // [web] enable_f5 being "on".
  void set_f5_enabled_handler(std::function<void(bool enabled)> set_f5_enabled);

  // The services the core owns, for the parts of the program that use them.
  const logger::log_callback_t& log() const;
  task::task_pool_t& tasks();
  zorvik::base_api_t& api();
  page_host_t& page_host();
  local_server_t& local_server();
  zorvik::charge_linkage_t& charge_linkage();
  // Cancels the core's calls to outside servers (the upgrade request) once a quit was asked for.
  zorvik::outbound::stop_t& quit_calls();
  // Null until start_local_services.
  invoice_manager_t* print_manager() const;

  // Settings: the edition, the file server's port text (empty until
  // start_local_services), the café server's address and ports and the café's identity
  // (empty until read_server_config).
  bool partner_channel() const;
  const std::string& local_port() const;
  const std::string& server_ip() const;
  const std::string& http_port() const;
  const std::string& api_port() const;
  const std::string& bar_id() const;
  const std::string& bar_name() const;

private:
  std::unique_ptr<impl> state_;
};

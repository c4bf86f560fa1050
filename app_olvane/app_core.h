#pragma once
// The customer program's application core: its log channel and task pool with the
// maintenance task, the page API, the page host, the service table, the local file server
// and the settings start-up reads.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_shared/local_server.h"
#include "app_shared/page_host.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

namespace zorvik {
class base_api_t;
class service_shortcut_t;
}  // namespace zorvik

class app_core_t {
public:
  struct impl;

  // The file server takes the first free port from first_local_port.
  struct ports_t {
    int first_local_port = 9980;
  };

  // The settings of config.toml, sysconfig.toml and the registry; empty until read_config.
  struct settings_t {
    std::string server_ip;
    std::string http_port;
    std::string api_port;
    std::string gm_port;
    bool shortcut_disabled = false;
    std::string bar_id;
    std::string bar_name;
  };

  app_core_t();
  explicit app_core_t(ports_t ports);
  ~app_core_t();
  app_core_t(const app_core_t&) = delete;
  app_core_t& operator=(const app_core_t&) = delete;

  // Reads ../../config/config.toml and sysconfig.toml beside the program and the café's
  // registry values into the settings; nothing in the partner edition. Throws a
  // std::exception when config.toml cannot be used.
  void read_config();

  // Loads the page API's key-value store and starts the local file server on the first
  // free port on a thread of its own; true when the port was seen listening within about 2 s.
  bool start_local_services();
  // Stops the file server when it was started.
  void stop_local_services();

  // Sets the shell's F5 flag; the maintenance task keeps it equal to config/config.ini
  // [web] enable_f5 being "on".
  void set_f5_enabled_handler(std::function<void(bool enabled)> set_f5_enabled);

  const logger::log_callback_t& log() const;
  task::task_pool_t& tasks();
  zorvik::base_api_t& api();
  page_host_t& page_host();
  zorvik::service_shortcut_t& services();
  local_server_t& local_server();

  // Settings: the edition, the file server's port text (empty until start_local_services),
  // the café server's address and ports, the café's identity and the program's version.
  bool partner_channel() const;
  const std::string& local_port() const;
  const std::string& server_ip() const;
  const std::string& http_port() const;
  const std::string& api_port() const;
  const std::string& gm_port() const;
  const std::string& bar_id() const;
  const std::string& bar_name() const;
  const std::string& app_version() const;
  bool shortcut_disabled() const;

private:
  std::unique_ptr<impl> state_;
};

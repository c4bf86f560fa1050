#pragma once
// The page API object: the native side of the functions the console's pages call by name.
// Every page entry takes the page's parameter text and returns the reply text; none throws.
#include <json/json.h>

#include <memory>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

namespace zorvik {

class base_api_t {
 public:
  class impl;

  explicit base_api_t(std::unique_ptr<impl> state);
  base_api_t(logger::log_callback_t log, task::task_pool_t& pool);
  ~base_api_t();
  base_api_t(const base_api_t&) = delete;
  base_api_t& operator=(const base_api_t&) = delete;

  impl& state() const { return *state_; }

  // Starts the monitor request service and loads the key/value store; always true.
  bool start();

  // Monitor channel.
  std::string spread_cfg_info(const std::string& text);

  // Processes and games.
  std::string open_default_browser(const std::string& params);
  std::string run_monitor(const std::string& params);
  std::string run_process(const std::string& params);
  std::string run_game(const std::string& params);
  std::string app_path(const std::string& params);

  // Desktop shortcut and desktop image.
  std::string create_desk_shortcut(const std::string& params);
  std::string create_desk_image(const std::string& params);

  // System, computer and café information.
  std::string query_computer_info(const std::string& params);
  static Json::Value query_jf_netbar_info();
  static Json::Value query_wsk_netbar_info();
  static Json::Value query_zorvik_netbar_info();
  std::string query_netbar_info(const std::string& params);

  // Cache data, local text file, file checks.
  std::string write_to_local(const std::string& text);
  std::string read_from_local(const std::string& params);
  std::string is_file_exist(const std::string& params);

  // Ping: queues the request and answers "" at once; the answer goes to the page "main".
  std::string ping(const std::string& type, const std::string& params);

  // INI and key/value store.
  std::string read_ini(const std::string& params);
  std::string write_ini(const std::string& params);
  std::string write_keylocal(const std::string& params);
  std::string read_keylocal(const std::string& params);

  // Staff ticket, main page, process parameters, banned words.
  std::string bind_staff_ticket(const std::string& params);
  std::string bind_main_web(const std::string& params);
  std::string query_process_params(const std::string& name);
  std::string get_ban_words(const std::string& params);

 private:
  std::unique_ptr<impl> state_;
};

}  // namespace zorvik

#pragma once
// The console's page API object: the native side of the functions the console's pages call by
// name. Every page function takes the page's parameter text and returns the reply text; none
// throws. Its state stays inside; the application wires it up through the operations below.
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/types.h"

namespace zorvik {

class base_api_t {
 public:
  class impl;
  using bind_staff_t = std::function<void(const std::string& id, const std::string& ticket)>;

  base_api_t(logger::log_callback_t log, task::task_pool_t& pool);
  ~base_api_t();
  base_api_t(const base_api_t&) = delete;
  base_api_t& operator=(const base_api_t&) = delete;

  // Starts the monitor request service and loads the key/value store; always true.
  bool start();
  // Starts the worker that runs queued jobs (the ping requests); the object stops it.
  void start_job_worker();
  // Re-sends the monitor texts whose push failed.
  void resend_pending_to_tarnmon();

  // The program's own file name (query_process leaves it out, query_system_info reports it).
  void set_exe_name(std::wstring exe_name);
  std::wstring exe_name() const;
  // The main window, once it exists.
  void set_main_window(HWND window);
  HWND main_window() const;
  // Where ping answers go: the main window's to_browser.
  void set_to_browser(to_browser_t to_browser);
  // Where bind_staff_ticket hands the staff id and ticket: the charge-linkage server.
  void set_bind_staff(bind_staff_t bind_staff);
  // The name bind_main_web set last.
  std::string main_web_name() const;
  // The page API's own log channel "web".
  const logger::log_callback_t& web_log() const;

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
  std::string query_process(const std::string& params);
  std::string query_system_info(const std::string& params);
  std::string query_computer_info(const std::string& params);
  static Json::Value query_jf_netbar_info();
  static Json::Value query_wsk_netbar_info();
  std::string query_netbar_info(const std::string& params);

  // Cache data (the type is the whole parameter text of read and clear), local text file,
  // file checks.
  std::string read_cache_data(const std::string& type);
  std::string write_cache_data(const std::string& params);
  void clear_cache_data(const std::string& type);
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

  // Hotkeys: the main window registers {"keys","oper"} (WM_REGISTER_HOTKEY) and removes an
  // oper's hotkey (WM_UNREGISTER_HOTKEY). register_hotkeys replaces the oper's hotkey and
  // always answers "okay"; the other two answer the outcome, which the page never sees.
  std::string register_hotkeys(const std::string& params);
  std::string register_hotkey(const std::string& params);
  std::string unregister_hotkey(const std::string& params);

 private:
  friend impl& state_of(base_api_t& api);
  std::unique_ptr<impl> state_;
};

}  // namespace zorvik

#pragma once
// The customer program's page API object: the native side of the functions the desktop pages
// call by name. Every page function takes the page's parameter text and returns the reply text;
// none throws. Its state stays inside; the application wires it up through the operations below.
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/types.h"

namespace zorvik {

class service_shortcut_t;

class base_api_t {
 public:
  class impl;
  // The text of the banned-word resource.
  using ban_words_source_t = std::function<std::string()>;
  // A material report's JSON text; the image server's start for a port and material name.
  using ad_report_t = std::function<void(const std::string& report)>;
  using ad_server_start_t = std::function<void(int port, const std::string& material)>;

  base_api_t(logger::log_callback_t log, task::task_pool_t& pool);
  ~base_api_t();
  base_api_t(const base_api_t&) = delete;
  base_api_t& operator=(const base_api_t&) = delete;

  // Starts the worker that runs queued jobs (the ping requests); the object stops it.
  void start_job_worker();
  // Loads the key/value store from "config/keylocal.data"; false when it was not read.
  bool load_keylocal();

  // The program's own file name (query_process leaves it out, query_system_info reports it).
  void set_exe_name(std::wstring exe_name);
  std::wstring exe_name() const;
  // The main window, once it exists.
  void set_main_window(HWND window);
  HWND main_window() const;
  // The user block's file mapping; null: no block.
  void set_user_block(HANDLE mapping);
  // The user id bind_zorvik_user accepted last; "0" (nobody) before.
  std::string bound_user() const;
  // Where ping answers go: the main window's to_browser.
  void set_to_browser(to_browser_t to_browser);
  // Where get_ban_words reads the banned-word list; no source: no words.
  void set_ban_words_source(ban_words_source_t source);
  // The picture a shortcut to this program shows (a desktop draws no executable as an icon);
  // empty: the program file, as for any other target. Set before the first page call.
  void set_program_icon(std::wstring picture);
  // The name of the browser showing the main page (bind_main_web sets it).
  std::string main_web_name() const;
  void set_main_web_name(std::string name);
  // The page API's own log channel "web".
  const logger::log_callback_t& web_log() const;
  // Where advertising reports go (the page "main") and the image server they start.
  void set_ad_material_sinks(ad_report_t report, ad_server_start_t start_server);
  // Waits for a running material download; later ones report and start nothing.
  void close_ad_materials();
  // The values the pages file per type.
  cache_map_t& cache();

  // Processes and games.
  std::string run_monitor(const std::string& params);
  std::string run_process(const std::string& params);
  std::string run_game(const std::string& params);
  std::string open_default_browser(const std::string& params);
  std::string launch_game(const std::string& params);

  // Desktop shortcut, desktop image and files.
  std::string create_desk_shortcut(const std::string& params);
  std::string create_desk_image(const std::string& params);
  std::string app_path(const std::string& params);
  std::string is_file_exist(const std::string& params);
  std::string read_from_local(const std::string& params);

  // Process parameters (the parameter text is the program's file name) and key/value store.
  std::string query_process_params(const std::string& name);
  std::string read_keylocal(const std::string& params);
  std::string write_keylocal(const std::string& params);

  // System, computer and café information.
  std::string query_process(const std::string& params);
  std::string query_system_info(const std::string& params);
  std::string query_netbar_info(const std::string& params);
  std::string query_computer_info(const std::string& params);
  static Json::Value query_jf_netbar_info();
  static Json::Value query_wsk_netbar_info();

  // Cache data: the type is the whole parameter text of read.
  std::string read_cache_data(const std::string& type);
  std::string write_cache_data(const std::string& params);

  // Ping: queues the request and answers "" at once; the answer goes to the page "main".
  std::string ping(const std::string& type, const std::string& params);

  // INI values, main page, banned words, user binding.
  std::string read_ini(const std::string& params);
  std::string write_ini(const std::string& params);
  std::string bind_main_web(const std::string& params);
  std::string get_ban_words(const std::string& params);
  std::string bind_zorvik_user(const std::string& params);

  // Automatic login: whether QQ, Steam or a partner id is there, and their accounts.
  std::string detect_auto_cond(const std::string& params);
  std::string detect_auto_login(const std::string& params);
  // Service shortcuts on the desktop: creates those named in "pendant", deletes the others.
  std::string pendant_set(const std::string& params, const service_shortcut_t& services);
  // Charge requests enciphered for the billing side and its answers deciphered; the key depends
  // on `local_ip`, the PC's address ("" before the first local-storage push).
  std::string charge_encrypt(const std::string& params, const std::string& local_ip);
  std::string charge_decrypt(const std::string& params, const std::string& local_ip);
  // The billing environment: [charge] env, else the registered card type.
  std::string charge_valid(const std::string& params);
  // The wallpaper policy value NoChangingWallPaper (1 forbids, 0 allows).
  std::string forbid_desktop_change(const std::string& params);
  std::string allow_desktop_change(const std::string& params);
  // Whether a QQ-bar helper program runs.
  std::string qqwb_valid(const std::string& params);
  // Advertising materials: answers at once; the download runs on a thread of its own.
  std::string download_materials(const std::string& params);
  // Hotkeys {"keys","oper"}: a system hotkey (WM_DESK_REGISTER_HOTKEY), or a key the keyboard
  // hook pushes on press and on release (WM_REGISTER_HOTKEY_EX), sent to the main window.
  enum class hotkey_mode_t { system, down_and_up };
  std::string register_hotkeys_by_mode(const std::string& params, hotkey_mode_t mode);

 private:
  friend impl& state_of(base_api_t& api);
  std::unique_ptr<impl> state_;
};

}  // namespace zorvik

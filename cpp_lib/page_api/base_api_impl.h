/*
 * Gathers what page calls, the job worker and the logs share. The maps each carry their own mutex.
 * Members are built in declaration order, so web_logger precedes web_log and web_log_file, which
 * the constructor makes from it. The destructor stops the job worker and the monitor service
 * before members are destroyed. The main page name stays private behind its own mutex and is
 * reached only through main_web_name and set_main_web_name.
 */
#pragma once
// The state of the page API object and the operations that work on it.
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/framework/thread_pool.h"
#include "cpp_lib/page_api/base_api.h"
#include "cpp_lib/page_api/job_queue.h"
#include "platform/win/types.h"

namespace zorvik {

struct ping_result_t {
  std::string ip;
  std::int32_t take_up_time = -1;
};

class base_api_t::impl {
 public:
  impl(logger::log_callback_t owner_log, task::task_pool_t& pool);
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  // Key/value store.
  bool load_keylocal();
  bool save_keylocal();

  // Job worker.
  void start_job_worker();
  void stop_job_worker();
  void run_jobs();

  // Monitor channel.
  void notify_monitor(const std::string& text, std::int32_t push_id, std::int32_t store_id);
  void start_monitor_service();
  void stop_monitor_service();
  void serve_monitor_requests();
  void resend_pending_to_tarnmon();

  // Processes and games.
  std::string open_default_browser(const std::string& url);
  std::string run_monitor(const std::string& path, const std::string& params);
  std::string run_process(const std::string& path, const std::string& params, bool is_restart);
  std::string run_game(const std::string& gid);

  // Desktop.
  std::string create_desk_shortcut(const std::string& lnk_file_dir,
                                    const std::string& lnk_file_name,
                                    const std::string& exc_file_path,
                                    const std::string& exc_params, const std::string& lnk_desc);
  std::string create_desk_image(const std::string& image_file);

  // System information.
  std::string query_process();
  std::string query_system_info();

  // Cache data.
  std::string read_cache_data(const std::string& type);
  std::string write_cache_data(const std::string& params);
  void clear_cache_data(const std::string& type);

  // Ping.
  std::string process_ping_request(const std::string& type, const std::string& params);
  ping_result_t ping_address(const std::string& ip, std::uint32_t tries);
  void forward_to_browser(const std::string& text);

  // Name of the browser showing the main page (set by bind_main_web).
  std::string main_web_name() const;
  void set_main_web_name(const std::string& name);

  std::wstring exe_name = L"tessa-xgp.exe";
  locked_map_t<std::string, std::vector<Json::Value>> cache_data;
  // load_keylocal and save_keylocal hold this map's mutex for the whole file operation.
  locked_map_t<std::string, std::string> keylocal;
  locked_map_t<std::string, std::string> process_params;
  // Changed only by start_job_worker and stop_job_worker. It must not be joinable when the object
  // is destroyed.
  std::thread job_worker;
  // Atomic because the worker reads it while another thread sets it. run_jobs checks it after each
  // take.
  std::atomic<bool> job_stop{false};
  // A null job pushed here wakes the worker and ends it.
  job_queue_t jobs;
  locked_map_t<std::int32_t, std::string> pending_msgs;
  locked_map_t<std::int32_t, std::string> spread_cfg;
  logger::log_callback_t log;
  HWND main_wnd = nullptr;
  logger::logger_t web_logger;
  logger::log_callback_t web_log;
  // A reference, so the pool given to the constructor must outlive this object. The pool is also
  // handed to web_log_file.
  task::task_pool_t& task_pool;
  std::string family_ver = "8.8.8.8";
  // Sized to the hardware thread count, at least 1. Destroying it discards the jobs still queued.
  ThreadPool thread_pool;
  // Declared last, so it is destroyed before web_logger and the thread pool.
  std::unique_ptr<logger::sink::per_day_file_t> web_log_file;

  // Where the page's to_browser answers go: the main window's to_browser handler.
  std::function<void(const std::string&)> to_browser;
  // Hands the staff id and ticket to the charge-linkage server's state.
  std::function<void(const std::string& id, const std::string& ticket)> bind_staff;

 private:
  // Mutable so that the const main_web_name can lock it.
  mutable std::mutex main_web_mutex;
  std::string main_web;

  std::thread monitor_thread;
  int monitor_wake_fd = -1;
};

}  // namespace zorvik

#pragma once
// The state of the console's page API object and the operations that work on it; private to
// this folder.
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/framework/thread_pool.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/common/job_queue.h"
#include "cpp_lib/page_api/common/page_log.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/types.h"

namespace zorvik {

class base_api_t::impl {
 public:
  impl(logger::log_callback_t owner_log, task::task_pool_t& pool);
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  // Monitor channel. A send passes `text` with `id` to the monitor window as WM_COPYDATA (2 s
  // time-out) and is true when the window accepted it; the window is looked up again after a
  // failed send.
  bool send_monitor_message(const std::string& text, std::int32_t id);
  void notify_monitor(const std::string& text, std::int32_t push_id, std::int32_t store_id);
  void start_monitor_service();
  void stop_monitor_service();
  void serve_monitor_requests();
  void resend_pending_to_tarnmon();

  // Processes.
  std::string run_monitor(const std::string& path, const std::string& params);

  // Desktop.
  std::string create_desk_shortcut(const std::string& lnk_file_dir,
                                    const std::string& lnk_file_name,
                                    const std::string& exc_file_path,
                                    const std::string& exc_params, const std::string& lnk_desc);
  std::string create_desk_image(const std::string& image_file);

  std::wstring exe_name = L"tessa-xgp.exe";
  cache_map_t cache_data;
  text_map_t keylocal;
  text_map_t process_params;
  job_queue_t jobs;
  locked_map_t<std::int32_t, std::string> pending_msgs;
  locked_map_t<std::int32_t, std::string> spread_cfg;
  logger::log_callback_t log;
  HWND main_wnd = nullptr;
  page_log_t web_log;
  task::task_pool_t& task_pool;
  std::string family_ver = "8.8.8.8";
  ThreadPool thread_pool;
  job_worker_t job_worker{jobs, log};

  to_browser_t to_browser;
  bind_staff_t bind_staff;
  main_web_name_t main_web;

 private:
  std::atomic<HWND> monitor_window{nullptr};
  std::thread monitor_thread;
  int monitor_wake_fd = -1;
};

// The state behind a page API object, for this folder's code and tests.
base_api_t::impl& state_of(base_api_t& api);

}  // namespace zorvik

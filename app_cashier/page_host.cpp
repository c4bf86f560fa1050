/*
 * Reads the main page address from the config file, defaulting to the local index page on `port`.
 * It then starts the API's job worker and opens the main page at 800 by 600.
 */
#include "app_cashier/page_host.h"

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/base_api.h"

page_host_t::page_host_t(logger::log_callback_t log, task::task_pool_t* tasks, std::string app_name,
                         zorvik::base_api_t* api)
    : log(std::move(log)), tasks(tasks), app_name(std::move(app_name)), api(api) {}

bool page_host_t::start(const create_page_fn& create_page, const std::string& port) {
  const std::string default_url = "http://127.0.0.1:" + port + "/html/index.html";
  main_url = sys_util::read_config_ini(L"config", L"url", utf8_to_wstring(default_url));
  api->start_job_worker();
  // An empty configured address opens no page, yet start still returns true.
  if (!main_url.empty()) create_page(zorvik::main_page_name, main_url, 800, 600);
  return true;
}

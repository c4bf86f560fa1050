#pragma once
// The bodies of the page functions both programs file unchanged. Each takes the page's
// parameter text and the state it works on, and returns the reply text; none throws.
#include <json/json.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/thread_pool.h"
#include "cpp_lib/page_api/common/job_queue.h"
#include "platform/win/core/shell.h"

namespace zorvik {

// Values the pages file per type (read_cache_data, write_cache_data, clear_cache_data).
using cache_map_t = locked_map_t<std::string, std::vector<Json::Value>>;
// Text by text: the key/value store and the parameters of started programs.
using text_map_t = locked_map_t<std::string, std::string>;
// The name of the browser showing the main page, as bind_main_web sets it.
using main_web_name_t = locked_value_t<std::string>;
// Hands an envelope {"wnd_id","content"} to the main window's to_browser.
using to_browser_t = std::function<void(const std::string& envelope)>;

namespace page_handlers {

// Processes and games.
std::string open_default_browser(const std::string& params);
// Reads "path" and "params" and answers what `run` (the program's own monitor start) answers.
std::string run_monitor(const std::string& params,
                        const std::function<std::string(const std::string& path, const std::string& params)>& run);
// Files the parameters of each program it starts in `process_params` under the program's file name.
std::string run_process(const std::string& params, text_map_t& process_params, const logger::log_callback_t& log);
std::string run_game(const std::string& params);

// System, computer and café information; `exe_name` is the program's own file name.
std::string query_process(const std::wstring& exe_name);
std::string query_system_info(const std::wstring& exe_name, const std::string& family_ver);
Json::Value query_jf_netbar_info();
Json::Value query_wsk_netbar_info();
std::string query_netbar_info();
std::string query_computer_info();

// Cache data: the type is the whole parameter text of read and clear.
std::string read_cache_data(cache_map_t& cache, const std::string& type);
std::string write_cache_data(cache_map_t& cache, const std::string& params);
void clear_cache_data(cache_map_t& cache, const std::string& type);

// The key/value store and its file "config/keylocal.data"; false when the file was not read
// or written.
bool load_keylocal(text_map_t& keylocal);
bool save_keylocal(text_map_t& keylocal);
std::string write_keylocal(text_map_t& keylocal, const std::string& params);

// config/config.ini values.
std::string read_ini(const std::string& params);
std::string write_ini(const std::string& params);

// Saves `link` as "<lnk_file_dir>/<lnk_file_name>" and answers the page (the impl's
// create_desk_shortcut reply): an empty folder or a failed save is a failure.
std::string save_desk_shortcut(const shell_link_t& link, const std::string& lnk_file_dir,
                               const std::string& lnk_file_name);

// The program's folder, file checks and the local text file "config/local.data" (written
// whole, read back as the bare reply; a failed write answers as a successful one and is logged
// on `log`).
std::string app_path();
std::string is_file_exist(const std::string& params);
std::string write_to_local(const logger::log_callback_t& log, const std::string& text);
std::string read_from_local();
// The parameters run_process filed under the program file name `name`, as JSON data.
std::string query_process_params(text_map_t& process_params, const std::string& name);

std::string bind_main_web(main_web_name_t& main_web, const std::string& params);
// The words of a comma-separated list.
std::string get_ban_words(std::string_view words);

// Queues a ping request and answers "" at once. The job pings every address on `pool` and
// hands the answer, addressed to the page "main", to `to_browser`. The arguments must outlive
// the queue's worker.
std::string ping(job_queue_t& jobs, ThreadPool& pool, const logger::log_callback_t& log, const to_browser_t& to_browser,
                 const std::string& type, const std::string& params);

}  // namespace page_handlers
}  // namespace zorvik

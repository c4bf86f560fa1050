// The console's monitor start and its own folder.
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "cpp_lib/page_api/cashier/monitor_channel.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/process_helpers.h"
#include "platform/win/core/process.h"

namespace zorvik {

std::string base_api_t::impl::run_monitor(const std::string& path, const std::string& params) {
  const std::wstring wide_path = utf8_to_wstring(path);
  const std::wstring wide_params = utf8_to_wstring(params);
  // Logging params before and after the UTF-8 to wide to UTF-8 round trip puts any text lost in
  // conversion in the debug log.
  logger::log_format(log, logger::level_t::debug, "before transfer:%s", logger::clipped(params));
  logger::log_format(log, logger::level_t::debug, "after transfer:%s",
                     logger::clipped(wstring_to_utf8(wide_params)));

  // The second space-separated word of params goes to the monitor, or "0" when there are fewer
  // than two words; for "a 12 b" it is "12".
  const auto words = sys_util::split(params, ' ');
  notify_monitor(words.size() >= 2 ? words[1] : "0", monitor_push_id, monitor_store_id);

  const std::wstring name = win::executable_base_name(wide_path);
  // A monitor named tarnmon2.exe that is already running is left alone and reported as started;
  // any other running monitor is killed and waited for before a fresh start.
  if (sys_util::is_process_running(name)) {
    if (path.find("tarnmon2.exe") != std::string::npos) return api_reply(0, "", "fail", true);
    kill_and_wait(name);
  }
  // Both replies carry "fail" as data, so only the code tells success (0) from failure (-1).
  if (started(sys_util::create_process(wide_path, wide_params, false))) return api_reply(0, "", "fail", true);
  // The failure message ends with the raw params so the log shows which start failed.
  return api_reply(-1, "zorvik::base_api_t::impl::run_monitor" + params, "fail", true);
}

std::string base_api_t::app_path(const std::string&) { return page_handlers::app_path(); }

}  // namespace zorvik

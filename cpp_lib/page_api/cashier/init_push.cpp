/*
 * Pushes the console's start-up values into the page "main" as local-storage items and tells pages
 * about a view-mode change. The view mode is derived from the work-area width and stored in the
 * shared view_mode before the push. Every item goes to the page's AppCallback function.
 */
#include "cpp_lib/page_api/cashier/init_push.h"

#include <chrono>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/gui_thread.h"

namespace zorvik {

namespace {

constexpr char page_callback[] = "AppCallback";

}  // namespace

// Example: a width of 1366 gives "0", 1920 gives "1", and 2560 gives "2".
std::string view_mode_of_width(int work_area_width) {
  if (work_area_width < 1920) return "0";
  return work_area_width == 1920 ? "1" : "2";
}

void push_web_init_info(cef::web_t& web, const logger::log_callback_t& log, const web_init_info_t& info,
                        view_mode_t& view_mode) {
  const std::string ip = get_active_ethernet_ipv4();
  const std::string mac = sys_util::get_mac_number();
  const std::string version = wstring_to_utf8(sys_util::get_app_version());
  logger::log_format(log, logger::level_t::info, "init storage ip = %s, mac = %s, ver = %s.", ip, mac, version);

  const std::string mode = view_mode_of_width(info.work_area_width);
  // Stored before the pushes, so other threads read the same mode the page is told.
  view_mode.set(mode);
  std::vector<std::pair<std::string, std::string>> items = {
      {"mac", mac},
      {"ip", ip},
      {"http_port", info.local_port},
      {"channel", info.partner_channel ? "1" : "0"},
      {"version", version},
      {"resolution", std::to_string(info.work_area_width) + "_" + std::to_string(info.work_area_height)},
      {"view_mode", mode},
  };
  // Partner-channel pages get no bar server fields. Other pages get five more, 12 items in all.
  if (!info.partner_channel) {
    items.insert(items.end(), {{"bar_ip", info.server_ip},
                               {"bar_port", info.http_port},
                               {"api_port", info.api_port},
                               {"bar_id", info.bar_id},
                               {"bar_name", info.bar_name}});
  }
  // Each item is a separate push, one call to AppCallback per key.
  for (const auto& [key, value] : items) push_data_to_web(web, log, main_page_name, page_callback, local_storage_item(key, value));
}

void notify_view_mode_changed(cef::web_t& web, const std::string& view_mode) {
  run_js_function(web, main_page_name, page_callback, items_json(local_storage_item("view_mode", view_mode)));
  const std::string changed = items_json({{"type", "view_mode_changed"}, {"value", view_mode}});
  // A timer, not a sleep: the tray menu calls this on the GUI thread.
  win::post_to_gui_thread_after(std::chrono::milliseconds(500), [&web, changed] {
    for (const char* browser : {main_index_page_name, "noticeMessage", "voicemail_Notice"}) {
      run_js_function(web, browser, page_callback, changed);
    }
  });
}

}  // namespace zorvik

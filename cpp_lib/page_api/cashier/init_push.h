#pragma once
// The console's pushes of its start-up data and view mode into its pages.
#include <string>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"

namespace zorvik {

// "0" below 1920 pixels of work-area width, "1" at exactly 1920, "2" above.
std::string view_mode_of_width(int work_area_width);

// The view mode, shared by the GUI thread and the engine's UI thread.
using view_mode_t = locked_value_t<std::string>;

// What the main page is told after each load.
struct web_init_info_t {
  std::string local_port;
  bool partner_channel = false;
  std::string server_ip;
  std::string http_port;
  std::string api_port;
  std::string bar_id;
  std::string bar_name;
  int work_area_width = 0;
  int work_area_height = 0;
};

// Pushes the local-storage items of `info` (with address, MAC, version and view mode) to the
// page "main" and stores the view mode computed from the work area in `view_mode`.
void push_web_init_info(cef::web_t& web, const logger::log_callback_t& log, const web_init_info_t& info,
                        view_mode_t& view_mode);

// Tells the page "main" the new view mode, then, 500 ms later on a GUI-thread timer, the pages
// "mainIndex", "noticeMessage" and "voicemail_Notice". `web` must outlive the GUI thread.
void notify_view_mode_changed(cef::web_t& web, const std::string& view_mode);

}  // namespace zorvik

#pragma once
// Native code calling page functions: the pushes of the console's application object.
#include <map>
#include <mutex>
#include <string>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"

namespace zorvik {

using push_items_t = std::map<std::string, std::string>;

// Calls `function` with `text` (line feeds removed) as its one string argument in the main
// frame of the browser filed under `browser`; false when there is no such browser.
bool run_js_function(cef::web_t& web, const std::string& browser, const std::string& function,
                     std::string text);

// Sends `items` as one JSON object of strings through run_js_function.
bool push_data_to_web(cef::web_t& web, const logger::log_callback_t& log, const std::string& browser,
                      const std::string& function, const push_items_t& items);

// "0" below 1920 pixels of work-area width, "1" at exactly 1920, "2" above.
std::string view_mode_of_width(int work_area_width);

// The view mode, shared by the GUI thread and the engine's UI thread.
class view_mode_t {
 public:
  std::string get() const;
  void set(const std::string& mode);

 private:
  mutable std::mutex mutex_;
  std::string mode_;
};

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

// Tells the page "main" the new view mode, then, 500 ms later, the pages "mainIndex",
// "noticeMessage" and "voicemail_Notice".
void notify_view_mode_changed(cef::web_t& web, const std::string& view_mode);

}  // namespace zorvik

// olvane's page-call table: every function its pages call by name, in filing order.
#include <functional>
#include <string>
#include <utility>

#include "app_olvane/js_api.h"
#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/service_shortcut.h"
#include "app_olvane/soundrecord.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "cpp_lib/page_api/common/page_table.h"
#include "platform/win/messages.h"
#include "platform/win/core/process.h"

namespace {

using zorvik::api_row;
using zorvik::base_api_t;
using zorvik::page_entry_t;
using zorvik::quiet_row;
using zorvik::row;
using level_t = logger::level_t;

using frame_handler_t = std::string (CMainFrame::*)(const std::string&);

// The main window exists before any page loads.
page_entry_t frame_row(CpclientApp& app, const std::string& name, level_t level, frame_handler_t handler) {
  // The lambda holds app by reference and reads m_pMainFrame on each call, not when the table is
  // built. The frame therefore only has to exist by the first page call.
  return row(name, level, [&app, handler](const std::string& params) {
    // The window is read before the call: gcc's vptr check misreports `app.m_pMainFrame->*handler`.
    CMainFrame* frame = app.m_pMainFrame;
    return (frame->*handler)(params);
  });
}

// "ping" and "s_ping" share one API method, and the row's name is passed to it as the first
// argument.
page_entry_t ping_row(base_api_t& api, const std::string& type) {
  return row(type, level_t::debug, [&api, type](const std::string& params) { return api.ping(type, params); });
}

// A charge cipher row: the handler gets the PC's address as the last push left it.
page_entry_t charge_row(CpclientApp& app, const std::string& name, level_t level,
                        std::string (base_api_t::*handler)(const std::string&, const std::string&)) {
  // app.local_ip() is read at each call, so the cipher uses the address as the most recent push
  // left it, not the address when the table was built.
  return row(name, level, [&app, handler](const std::string& params) {
    return (app.m_pAppCore->api().*handler)(params, app.local_ip());
  });
}

// Both hotkey rows call one API method and differ only in mode: system for "register_hotkeys" and
// down_and_up for "register_down_and_up_hotkeys".
page_entry_t hotkey_row(base_api_t& api, const std::string& name, base_api_t::hotkey_mode_t mode) {
  return row(name, level_t::info,
             [&api, mode](const std::string& params) { return api.register_hotkeys_by_mode(params, mode); });
}

// The main window exists before any page loads.
HWND main_window(const CpclientApp& app) { return app.m_pMainFrame->GetSafeHwnd(); }

// Tells the main window whether the tray shows the program online; answers "".
page_entry_t tray_status_row(CpclientApp& app, const std::string& name, const std::string& log_format, bool online) {
  // Posting the message returns at once without waiting for the main window to handle it. wParam
  // is 1 for online and 0 for offline, and the page always gets an empty answer.
  return {name, log_format, level_t::debug, [&app, online](const std::string&) {
            PostMessageW(main_window(app), WM_TRAY_STATUS, online ? 1 : 0, 0);
            return std::string();
          }};
}

// Starts the program anew with "restart" from its own folder, then takes the quit path, which
// ends this process: the page gets no answer.
void restart_program(CpclientApp& app) {
  // The program path is the folder text followed directly by the executable name, with nothing
  // inserted between them.
  const std::string folder = wstring_to_utf8(sys_util::get_app_dir());
  const std::string program = folder + wstring_to_utf8(app.m_pAppCore->api().exe_name());
  // The new process is started before the quit message is sent, so it is already running when this
  // one begins to exit. Its working folder is the program's folder.
  win::start_process(win::start_info(win::make_command_line({program, "restart"}), true, folder));
  // SendMessageW blocks until the main window has handled the quit message, so no answer reaches
  // the page.
  SendMessageW(main_window(app), WM_QUIT_MAIN_PROCESS, 0, 0);
}

}  // namespace

// The rows of later features go in at their places.
zorvik::page_table_t olvane_page_table(CpclientApp& app) {
  // api is bound once here. Rows that capture it or app by reference need the app and its core to
  // outlive the table.
  base_api_t& api = app.m_pAppCore->api();
  // Each brace entry holds a name, a log format ("" for none, otherwise a printf-style text given
  // the params), a log level and a handler that maps the params text to the answer text. row,
  // api_row, frame_row and the other helpers build the same shape, and quiet_row takes handlers
  // that return nothing. Rows built with a log format, such as "spread_cfg_info" and the tray
  // rows, log under that text, which differs from the row's name. "spread_cfg_info" and
  // "query_hwinfo" do nothing beyond answering.
  return {
      frame_row(app, "pop_wnd", level_t::info, &CMainFrame::handler_web_single_page),
      row("pop_shadow_wnd", level_t::info,
          [&app](const std::string& params) { return app.m_pMainFrame->handler_web_shadow_page(params); }),
      {"close_pop_wnd", "", level_t::info,
       [&app](const std::string& params) { return app.m_pMainFrame->close_pop_wnd(params); }},
      frame_row(app, "close_pop_osr_wnd", level_t::info, &CMainFrame::handler_close_pop_osr_wnd),
      row("show_pop_wnd", level_t::info,
          [&app](const std::string& params) { return app.m_pMainFrame->handler_show_web_single_page(params, true); }),
      frame_row(app, "hide_pop_wnd", level_t::info, &CMainFrame::handler_hide_single_page),
      frame_row(app, "show_minsized", level_t::info, &CMainFrame::handler_show_minsized_single_page),
      frame_row(app, "is_show_minsized", level_t::info, &CMainFrame::handler_is_single_page_show),
      frame_row(app, "show_maxsized", level_t::info, &CMainFrame::handler_show_maxsized_single_page),
      frame_row(app, "show_restore", level_t::info, &CMainFrame::handler_show_restore_single_page),
      frame_row(app, "drag_wnd", level_t::info, &CMainFrame::handler_drag_area),
      {"spread_cfg_info", "spread_ids(%s)", level_t::info, [](const std::string&) { return std::string(); }},
      {"to_browser", "to_browser test(%s)", level_t::info,
       [&app](const std::string& params) { return app.m_pMainFrame->to_browser(params); }},
      frame_row(app, "to_browsers", level_t::info, &CMainFrame::to_browsers),
      api_row(api, "open_default_browser", level_t::info, &base_api_t::open_default_browser),
      api_row(api, "run_monitor", level_t::info, &base_api_t::run_monitor),
      api_row(api, "run_process", level_t::debug, &base_api_t::run_process),
      api_row(api, "run_game", level_t::debug, &base_api_t::run_game),
      api_row(api, "launch_game", level_t::debug, &base_api_t::launch_game),
      api_row(api, "create_desk_shortcut", level_t::info, &base_api_t::create_desk_shortcut),
      api_row(api, "create_desk_image", level_t::debug, &base_api_t::create_desk_image),
      api_row(api, "query_process", level_t::debug, &base_api_t::query_process),
      api_row(api, "query_system_info", level_t::debug, &base_api_t::query_system_info),
      row("query_jf_netbar_info", level_t::debug,
          [](const std::string&) { return zorvik::api_reply(0, "", base_api_t::query_jf_netbar_info()); }),
      row("query_wsk_netbar_info", level_t::debug,
          [](const std::string&) { return zorvik::api_reply(0, "", base_api_t::query_wsk_netbar_info()); }),
      row("query_index_url", level_t::debug, [&app](const std::string&) { return app.m_pMainFrame->index_url(); }),
      api_row(api, "query_netbar_info", level_t::debug, &base_api_t::query_netbar_info),
      quiet_row("kill_progress", level_t::debug,
                [](const std::string& name) { sys_util::kill_process_by_name(utf8_to_wstring(name)); }),
      api_row(api, "app_path", level_t::debug, &base_api_t::app_path),
      api_row(api, "query_computer_info", level_t::debug, &base_api_t::query_computer_info),
      api_row(api, "read_cache_data", level_t::debug, &base_api_t::read_cache_data),
      quiet_row("write_cache_data", level_t::debug, [&api](const std::string& params) { api.write_cache_data(params); }),
      quiet_row("clear_cache_data", level_t::debug,
                [&api](const std::string& type) { zorvik::page_handlers::clear_cache_data(api.cache(), type); }),
      frame_row(app, "lock_screen", level_t::debug, &CMainFrame::lock_screen),
      frame_row(app, "unlock_screen", level_t::debug, &CMainFrame::unlock_screen),
      quiet_row("pc_shutdown", level_t::debug, [](const std::string&) { sys_util::exit_windows(1); }),
      quiet_row("pc_reboot", level_t::debug, [](const std::string&) { sys_util::exit_windows(2); }),
      quiet_row("query_hwinfo", level_t::debug, [](const std::string&) {}),
      {"is_process_exist", "[interface=is_process_exist][params=%s]", level_t::debug,
       [](const std::string& name) {
         // Answers a bare "1" or "0" rather than an api_reply. The name arrives as UTF-8 and is
         // widened for the process lookup.
         return std::string(sys_util::is_process_running(utf8_to_wstring(name)) ? "1" : "0");
       }},
      api_row(api, "is_file_exist", level_t::debug, &base_api_t::is_file_exist),
      row("write_to_local", level_t::debug,
          [&app](const std::string& text) {
            // Writes through the app core's log, not the page API's web_log that "write_log" uses.
            return zorvik::page_handlers::write_to_local(app.m_pAppCore->log(), text);
          }),
      api_row(api, "read_from_local", level_t::debug, &base_api_t::read_from_local),
      api_row(api, "write_keylocal", level_t::debug, &base_api_t::write_keylocal),
      api_row(api, "read_keylocal", level_t::debug, &base_api_t::read_keylocal),
      api_row(api, "query_process_params", level_t::debug, &base_api_t::query_process_params),
      ping_row(api, "ping"),
      ping_row(api, "s_ping"),
      api_row(api, "read_ini", level_t::debug, &base_api_t::read_ini),
      api_row(api, "write_ini", level_t::debug, &base_api_t::write_ini),
      row("get_sys_resolution_ratio", level_t::debug,
          [&app](const std::string& params) { return app.m_pMainFrame->get_sys_resolution_ratio(params); }),
      row("write_log", level_t::debug,
          [&api](const std::string& text) {
            // The page text is clipped and passed as the argument to "%s", never used as the
            // format, so any percent signs in it are logged unchanged.
            logger::log_format(api.web_log(), level_t::info, "%s", logger::clipped(text));
            // Answers code 0 with an empty message and empty data in every case.
            return zorvik::api_reply(0, "", "");
          }),
      api_row(api, "bind_main_web", level_t::debug, &base_api_t::bind_main_web),
      api_row(api, "bind_zorvik_user", level_t::debug, &base_api_t::bind_zorvik_user),
      {"pendant_set", "pendant_create(%s)", level_t::info,
       [&app](const std::string& params) { return app.m_pAppCore->api().pendant_set(params, app.m_pAppCore->services()); }},
      charge_row(app, "charge_encrypt", level_t::info, &base_api_t::charge_encrypt),
      charge_row(app, "charge_decrypt", level_t::debug, &base_api_t::charge_decrypt),
      api_row(api, "charge_valid", level_t::debug, &base_api_t::charge_valid),
      api_row(api, "get_ban_words", level_t::debug, &base_api_t::get_ban_words),
      {"forbid_desktop_change", "forbid_wallpaper(%s)", level_t::debug,
       [&api](const std::string& params) { return api.forbid_desktop_change(params); }},
      api_row(api, "allow_desktop_change", level_t::debug, &base_api_t::allow_desktop_change),
      api_row(api, "detect_auto_cond", level_t::debug, &base_api_t::detect_auto_cond),
      api_row(api, "detect_auto_login", level_t::debug, &base_api_t::detect_auto_login),
      tray_status_row(app, "turn_tray_on", "turn_tray_online(%s)", true),
      tray_status_row(app, "turn_tray_off", "turn_tray_offline(%s)", false),
      hotkey_row(api, "register_hotkeys", base_api_t::hotkey_mode_t::system),
      hotkey_row(api, "register_down_and_up_hotkeys", base_api_t::hotkey_mode_t::down_and_up),
      quiet_row("chadapter_restart", level_t::info, [&app](const std::string&) { restart_program(app); }),
      api_row(api, "qqwb_valid", level_t::debug, &base_api_t::qqwb_valid),
      row("start_sound_record", level_t::info,
          [](const std::string&) {
            // Start and stop share the recorder's single instance, and starting always answers
            // code 0 with empty data.
            sound_recorder_t::instance().start();
            return zorvik::api_reply(0, "", "");
          }),
      {"stop_sound_record", "", level_t::info,
       [&app](const std::string& params) {
         // This row's log format is empty, so the handler logs its own line with the clipped
         // params before stopping.
         logger::log_format(app.m_pAppCore->log(), level_t::info, "stop_sound_record(%s)", logger::clipped(params));
         // Whatever stop_and_upload returns becomes the data of a code-0 reply.
         return zorvik::api_reply(0, "", sound_recorder_t::instance().stop_and_upload());
       }},
      api_row(api, "download_materials", level_t::info, &base_api_t::download_materials),
  };
}

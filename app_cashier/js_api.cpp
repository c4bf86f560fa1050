// The console's page-call table: every function its pages call by name, in filing order.
#include <functional>
#include <string>
#include <utility>

#include "app_cashier/cashier_app.h"
#include "app_cashier/js_api.h"
#include "app_cashier/main_frame.h"
#include "app_cashier/print/invoice_manager.h"
#include "app_cashier/print/printer_page_calls.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_table.h"
#include "platform/win/clipboard.h"

namespace {

using zorvik::api_call;
using zorvik::api_row;
using zorvik::base_api_t;
using zorvik::page_entry_t;
using zorvik::quiet_row;
using zorvik::row;
using level_t = logger::level_t;

using frame_handler_t = std::string (CMainFrame::*)(const std::string&);

// The main window exists before any page loads.
zorvik::page_function_t frame_call(CpclientApp& app, frame_handler_t handler) {
  // app is held by reference and m_pMainFrame is read at each call, not when the row is built, so
  // app must outlive the table.
  return [&app, handler](const std::string& params) {
    // The window is read before the call: gcc's vptr check misreports `app.m_pMainFrame->*handler`.
    CMainFrame* frame = app.m_pMainFrame;
    return (frame->*handler)(params);
  };
}

page_entry_t frame_row(CpclientApp& app, const std::string& name, frame_handler_t handler) {
  // The plain info-level row; rows that need their own log format use the brace form instead, as
  // is_pop_wnd_show does.
  return row(name, level_t::info, frame_call(app, handler));
}

// close_pop_wnd: the page "main" takes the quit path; any other id closes that pop-up page.
std::string close_pop_wnd(CMainFrame& frame, const std::string& params) {
  // For "main" the reply is empty, because quit_main_process ends this process.
  if (CMainFrame::page_window_id(params) == "main") {
    frame.quit_main_process();
    return {};
  }
  // The same handler as show_pop_wnd, but called with false where show_pop_wnd passes true.
  return frame.handler_show_web_single_page(params, false);
}

page_entry_t ping_row(base_api_t& api, const std::string& type) {
  // type is captured by value, so the "ping" and "s_ping" rows each call api.ping with their own
  // name.
  return row(type, level_t::info, [&api, type](const std::string& params) { return api.ping(type, params); });
}

// Answers (0, "", "") and does nothing else.
page_entry_t no_op_row(const std::string& name, const std::string& log_format) {
  // Built as a brace row so it can carry its own log format; both take_msg_ring rows log under
  // "take_msg_ring(%s)".
  return {name, log_format, level_t::info, [](const std::string&) { return zorvik::api_reply(0, "", ""); }};
}

// The clipboard's text as UTF-8; "" when the clipboard cannot be opened or holds no text.
std::string clipboard_text(const logger::log_callback_t& log) {
  // Every path after a successful OpenClipboard closes the clipboard again before returning.
  if (!OpenClipboard(nullptr)) {
    logger::log_format(log, level_t::error, "unable to open clipboard.");
    return {};
  }
  const HANDLE data = GetClipboardData(CF_TEXT);
  const auto* locked = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (!locked) {
    CloseClipboard();
    return {};
  }
  // The text is copied before GlobalUnlock, because the locked pointer must not be used after it.
  std::string text = locked;
  GlobalUnlock(data);
  CloseClipboard();
  // The text is logged masked.
  logger::log_format(log, level_t::info, "clipboard context [%s].", logger::masked(text));
  return text;
}

}  // namespace

zorvik::page_table_t cashier_page_table(CpclientApp& app) {
  // api and log come from app's core and are captured by reference in the rows, so the table must
  // not outlive app.
  base_api_t& api = app.m_pAppCore->api();
  const logger::log_callback_t& log = app.m_pAppCore->log();
  return {
      frame_row(app, "pop_wnd", &CMainFrame::handler_web_single_page),
      row("close_pop_wnd", level_t::info, [&app](const std::string& params) { return close_pop_wnd(*app.m_pMainFrame, params); }),
      row("show_pop_wnd", level_t::info,
          [&app](const std::string& params) { return app.m_pMainFrame->handler_show_web_single_page(params, true); }),
      frame_row(app, "hide_pop_wnd", &CMainFrame::handler_hide_single_page),
      frame_row(app, "show_minsized", &CMainFrame::handler_show_minsized_single_page),
      {"is_pop_wnd_show", "is_show_minsized(%s)", level_t::info,
       frame_call(app, &CMainFrame::handler_is_single_page_show)},
      frame_row(app, "show_maxsized", &CMainFrame::handler_show_maxsized_single_page),
      frame_row(app, "show_restore", &CMainFrame::handler_show_restore_single_page),
      frame_row(app, "drag_wnd", &CMainFrame::handler_drag_area),
      {"spread_cfg_info", "spread_ids(%s)", level_t::info, api_call(api, &base_api_t::spread_cfg_info)},
      frame_row(app, "to_browser", &CMainFrame::to_browser),
      frame_row(app, "to_browsers", &CMainFrame::to_browsers),
      api_row(api, "open_default_browser", level_t::info, &base_api_t::open_default_browser),
      api_row(api, "run_monitor", level_t::info, &base_api_t::run_monitor),
      api_row(api, "run_process", level_t::info, &base_api_t::run_process),
      api_row(api, "run_game", level_t::info, &base_api_t::run_game),
      api_row(api, "create_desk_shortcut", level_t::info, &base_api_t::create_desk_shortcut),
      api_row(api, "create_desk_image", level_t::info, &base_api_t::create_desk_image),
      api_row(api, "query_process", level_t::info, &base_api_t::query_process),
      api_row(api, "query_system_info", level_t::info, &base_api_t::query_system_info),
      row("query_jf_netbar_info", level_t::info,
          [](const std::string&) { return zorvik::api_reply(0, "", base_api_t::query_jf_netbar_info()); }),
      row("query_wsk_netbar_info", level_t::info,
          [](const std::string&) { return zorvik::api_reply(0, "", base_api_t::query_wsk_netbar_info()); }),
      row("query_index_url", level_t::info, [&app](const std::string&) { return app.m_pMainFrame->m_strIndexUrl; }),
      api_row(api, "query_netbar_info", level_t::info, &base_api_t::query_netbar_info),
      quiet_row("kill_progress", level_t::info,
                [](const std::string& name) { sys_util::kill_process_by_name(utf8_to_wstring(name)); }),
      api_row(api, "app_path", level_t::info, &base_api_t::app_path),
      api_row(api, "query_computer_info", level_t::info, &base_api_t::query_computer_info),
      api_row(api, "read_cache_data", level_t::info, &base_api_t::read_cache_data),
      quiet_row("write_cache_data", level_t::info, [&api](const std::string& params) { api.write_cache_data(params); }),
      quiet_row("clear_cache_data", level_t::info, [&api](const std::string& type) { api.clear_cache_data(type); }),
      frame_row(app, "lock_screen", &CMainFrame::lock_screen),
      frame_row(app, "unlock_screen", &CMainFrame::unlock_screen),
      quiet_row("pc_shutdown", level_t::info, [](const std::string&) { sys_util::exit_windows(1); }),
      quiet_row("pc_reboot", level_t::info, [](const std::string&) { sys_util::exit_windows(2); }),
      quiet_row("query_hwinfo", level_t::info, [](const std::string&) {}),
      {"is_process_exist", "[interface=is_process_exist][params=%s]", level_t::info,
       [](const std::string& name) {
         // Answers a bare "1" or "0", not an api_reply.
         return std::string(sys_util::is_process_running(utf8_to_wstring(name)) ? "1" : "0");
       }},
      api_row(api, "is_file_exist", level_t::info, &base_api_t::is_file_exist),
      api_row(api, "write_to_local", level_t::info, &base_api_t::write_to_local),
      api_row(api, "read_from_local", level_t::info, &base_api_t::read_from_local),
      api_row(api, "write_keylocal", level_t::info, &base_api_t::write_keylocal),
      api_row(api, "read_keylocal", level_t::info, &base_api_t::read_keylocal),
      api_row(api, "query_process_params", level_t::info, &base_api_t::query_process_params),
      ping_row(api, "ping"),
      ping_row(api, "s_ping"),
      api_row(api, "read_ini", level_t::info, &base_api_t::read_ini),
      api_row(api, "write_ini", level_t::info, &base_api_t::write_ini),
      frame_row(app, "get_sys_resolution_ratio", &CMainFrame::get_sys_resolution_ratio),
      row("write_log", level_t::info,
          [&api](const std::string& text) {
            // The page's text is passed as an argument to "%s", so any format signs in it are
            // printed as they are; the answer is always (0, "", "").
            logger::log_format(api.web_log(), level_t::info, "%s", logger::clipped(text));
            return zorvik::api_reply(0, "", "");
          }),
      api_row(api, "bind_main_web", level_t::info, &base_api_t::bind_main_web),
      {"bind_staff_ticket", "bind_staff_ticket(%s)", level_t::info, api_call(api, &base_api_t::bind_staff_ticket),
       {}, {.parameter = true}},
      api_row(api, "get_ban_words", level_t::info, &base_api_t::get_ban_words),
      no_op_row("take_msg_ring", "take_msg_ring(%s)"),
      no_op_row("take_msg_ringex", "take_msg_ring(%s)"),
      quiet_row("start_tray_twinkle", level_t::info, [&app](const std::string&) { app.m_pMainFrame->start_tray_twinkle(); }),
      quiet_row("close_tray_twinkle", level_t::info, [&app](const std::string&) { app.m_pMainFrame->close_tray_twinkle(); }),
      row("enumate_printers", level_t::info, [](const std::string&) { return zorvik::enumate_printers(*invoice_manager_t::instance()); }),
      quiet_row("printer_receipt_commit", level_t::info,
                [&log](const std::string& params) {
                  // Each print row fetches the process-wide invoice_manager_t at call time;
                  // instance() creates it on first use.
                  zorvik::printer_receipt_commit(*invoice_manager_t::instance(), log, params);
                }),
      quiet_row("printer_label_commit", level_t::info,
                [&log](const std::string& params) {
                  zorvik::printer_label_commit(*invoice_manager_t::instance(), log, params);
                }),
      quiet_row("launch_svcset", level_t::info,
                [&app](const std::string&) {
                  // The quit callback captures the frame pointer as it is when the row runs, not
                  // app.
                  zorvik::launch_svcset_and_quit([frame = app.m_pMainFrame] { frame->quit_main_process(); });
                }),
      api_row(api, "register_hotkeys", level_t::info, &base_api_t::register_hotkeys),
      {"get_clipboard_text", "get_clipboard_text(%s)", level_t::debug,
       [&log](const std::string&) { return clipboard_text(log); }, {}, {.result = true}},
  };
}

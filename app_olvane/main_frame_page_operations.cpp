// The operations pages call on open page windows by name: show, close, hide, minimise,
// maximise, restore, state, drag strip and the screen lock. Windows are looked up under their
// map's lock and acted on after it is released.
#include <functional>
#include <optional>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/shadow_dialog.h"
#include "app_olvane/web_dialog.h"
#include "app_shared/page_requests.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/monitors.h"

namespace {

// The window name that close_pop_wnd treats as the whole program rather than as one page.
constexpr char main_page[] = "main";

// Gives the primary screen's full rectangle at the origin, taken from the system metrics. For
// example, a 1920 by 1080 screen gives {0, 0, 1920, 1080}, which is what a maximised dialog page
// is sized to.
RECT primary_screen() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace

// With show true, a dialog page is shown, topmost when is_top is set, and an off-screen page goes
// to show_osr_page. With show false, the dialog's page is closed and its entry dropped from
// m_dlgPages, and the off-screen page goes to show_osr_page with show false. A name held in both
// maps has both acted on.
std::string CMainFrame::handler_show_web_single_page(const std::string& params, bool show) {
  return page_operation("CMainFrame::handler_show_web_single_page", params,
                        [&](const Json::Value& request, const std::string& name) {
    // A missing is_top reads as false.
    const bool is_top = request.get("is_top", false).asBool();
    logger::log_format(log(), logger::level_t::info, "show_web_single_page, win_id=%s, is_top=%s", name.c_str(),
                       is_top ? "true" : "false");
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) {
      if (show) {
        dialog->show(is_top);
      } else {
        dialog->close_page();
        // The map's lock is taken only after find_dialog has returned and close_page has run, so
        // close_page never runs while the map is held.
        std::lock_guard lock(m_dlgPages.mutex);
        m_dlgPages.data.erase(name);
      }
    }
    if (const std::optional<HWND> window = find_open_page(m_osrPages, name)) {
      // The callback hands the window to show_visible.
      show_osr_page(*window, show, is_top, [this](HWND shown) { show_visible(shown); });
    }
  });
}

// Closing the page named main quits the main process and answers success without touching any page
// map. Any other request goes to the close path of handler_show_web_single_page, including text
// that is no object or has no string wnd_id.
std::string CMainFrame::close_pop_wnd(const std::string& params) {
  logger::log_format(log(), logger::level_t::info, "close_pop_wnd(%s)", logger::clipped(params));
  const Json::Value request = read_page_request(params);
  if (request.isObject() && request["wnd_id"].isString() && request["wnd_id"].asString() == main_page) {
    quit_main_process();
    return zorvik::api_reply(0, "", "");
  }
  return handler_show_web_single_page(params, false);
}

// Hides whichever dialog, off-screen and desktop-layer pages match the name. None of them is
// closed or removed from its map.
std::string CMainFrame::handler_hide_single_page(const std::string& params) {
  return page_operation("CMainFrame::handler_hide_single_page", params, [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) dialog->ShowWindow(SW_HIDE);
    if (const std::optional<HWND> window = find_open_page(m_osrPages, name)) ::ShowWindow(*window, SW_HIDE);
    // m_shadowPages.find yields an optional holding the dialog pointer, hence the double
    // dereference.
    if (const auto shadow = m_shadowPages.find(name)) ::ShowWindow((*shadow)->GetSafeHwnd(), SW_HIDE);
  });
}

// Minimises dialog and off-screen pages only; desktop-layer pages are not looked up.
std::string CMainFrame::handler_show_minsized_single_page(const std::string& params) {
  return page_operation("CMainFrame::handler_show_minsized_single_page", params,
                        [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) dialog->ShowWindow(SW_MINIMIZE);
    if (const std::optional<HWND> window = find_open_page(m_osrPages, name)) ::ShowWindow(*window, SW_MINIMIZE);
  });
}

// Only dialog pages are handled. Rather than a system maximise, the dialog is given the primary
// screen's rectangle through make_fullscreen.
std::string CMainFrame::handler_show_maxsized_single_page(const std::string& params) {
  return page_operation("CMainFrame::handler_show_maxsized_single_page", params,
                        [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) dialog->make_fullscreen(primary_screen());
  });
}

std::string CMainFrame::handler_show_restore_single_page(const std::string& params) {
  return page_operation("CMainFrame::handler_show_restore_single_page", params,
                        [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) {
      // A window manager holds a maximised window at the screen's size until it leaves that state.
      if (::IsZoomed(dialog->GetSafeHwnd())) dialog->ShowWindow(SW_RESTORE);
      // After any restore, the dialog is moved back to the requested_rect kept on it, with a
      // repaint.
      const RECT requested = dialog->requested_rect;
      dialog->MoveWindow(&requested, TRUE);
    }
    // Off-screen pages get the system restore alone, with no stored rectangle to return to.
    if (const std::optional<HWND> window = find_open_page(m_osrPages, name)) ::ShowWindow(*window, SW_RESTORE);
  });
}

// Unlike the other operations, this one reads the request itself. A wrong-kind wnd_id makes
// as_string throw inside answer_or_exception.
std::string CMainFrame::handler_is_single_page_show(const std::string& params) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception("CMainFrame::handler_is_single_page_show", [&] {
    const std::string name = zorvik::as_string(request, "wnd_id");
    const std::shared_ptr<CefWebDlg> dialog = find_dialog(name);
    // A dialog page wins over an off-screen page of the same name. With neither open,
    // page_window_state gets an empty optional.
    const std::optional<HWND> window = dialog ? dialog->GetSafeHwnd() : find_open_page(m_osrPages, name);
    return zorvik::api_reply(0, "", page_window_state(name, window));
  });
}

// Turns dragging on for a dialog page and stores its drag strip; off-screen pages are not handled.
// The values fill left, top, right and bottom in that order, with 0 for any missing key. For
// example, {x:10, w:200} gives the RECT {10, 0, 200, 0}.
std::string CMainFrame::handler_drag_area(const std::string& params) {
  return page_operation("CMainFrame::handler_drag_area", params, [&](const Json::Value& request, const std::string& name) {
    // Read before the look-up: members of the wrong kind store nothing.
    const RECT strip{request.get("x", 0).asInt(), request.get("y", 0).asInt(), request.get("w", 0).asInt(),
                     request.get("h", 0).asInt()};
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) {
      dialog->m_bDragEnabled = 1;
      dialog->m_rcDrag = strip;
    }
  });
}

// Handles off-screen pages only. The window is hidden and then destroyed, and its name is erased
// from m_osrPages only when a window was found.
std::string CMainFrame::handler_close_pop_osr_wnd(const std::string& params) {
  return page_operation("CMainFrame::handler_close_pop_osr_wnd", params, [&](const Json::Value&, const std::string& name) {
    logger::log_format(log(), logger::level_t::info, "handler_close_pop_osr_wnd, win_id=%s", name.c_str());
    const std::optional<HWND> window = find_open_page(m_osrPages, name);
    if (window) {
      logger::log_format(log(), logger::level_t::info, "handler_close_pop_osr_wnd");
      ::ShowWindow(*window, SW_HIDE);
      ::DestroyWindow(*window);
    }
    // Logs 1 when a window was found and destroyed, 0 when none was.
    logger::log_format(log(), logger::level_t::info, "handler_close_pop_osr_wnd, ret = %d", window ? 1 : 0);
    if (!window) return;
    // The lock is taken only after DestroyWindow has returned, so no window call runs while the
    // map is held.
    std::lock_guard lock(m_osrPages.mutex);
    m_osrPages.data.erase(name);
  });
}

// Only dialog pages can be locked; a name with no dialog does nothing.
std::string CMainFrame::lock_screen(const std::string& params) {
  return page_operation("CMainFrame::lock_screen", params, [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) lock_dialog(*dialog);
  });
}

void CMainFrame::lock_dialog(CefWebDlg& dialog) {
  // The lock starts only when the lock value under config reads on (on is its default) and the
  // dialog is not already locked. The dialog is brought to the front in either case, with is_top
  // false.
  if (sys_util::read_config_ini(L"config", L"lock", L"on") == "on" && !dialog.m_bLocked) dialog.start_screen_lock();
  dialog.bring_to_front(false);
}

std::string CMainFrame::unlock_screen(const std::string& params) {
  return page_operation("CMainFrame::unlock_screen", params, [&](const Json::Value&, const std::string& name) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(name)) {
      // The lock is stopped whether or not it was running. The dialog is only hidden and stays in
      // m_dlgPages, so it can be shown again.
      dialog->stop_screen_lock();
      dialog->hide();
    }
  });
}

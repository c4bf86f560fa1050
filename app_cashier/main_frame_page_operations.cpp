// The operations pages call on open pop-up pages: show, close, hide, minimise, maximise,
// restore, drag strip, state and the screen lock. Windows are looked up under their map's lock
// and acted on after it is released.
#include <optional>

#include "app_cashier/cashier_app.h"
#include "app_cashier/main_frame.h"
#include "app_cashier/page_requests.h"
#include "app_cashier/size_grip.h"
#include "app_cashier/web_dialog.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace {

// Each operation's name, handed to page_operation or answer_or_exception with that operation's
// request.
constexpr char show_label[] = "CMainFrame::handler_show_web_single_page";
constexpr char hide_label[] = "CMainFrame::handler_hide_single_page";
constexpr char minimise_label[] = "CMainFrame::handler_show_minsized_single_page";
constexpr char maximise_label[] = "CMainFrame::handler_show_maxsized_single_page";
constexpr char restore_label[] = "CMainFrame::handler_show_restore_single_page";
constexpr char drag_label[] = "CMainFrame::handler_drag_area";
constexpr char state_label[] = "CMainFrame::handler_is_single_page_show";
constexpr char lock_label[] = "CMainFrame::lock_screen";
constexpr char unlock_label[] = "CMainFrame::unlock_screen";

}  // namespace

// parse_json_object gives nothing for text that is not a JSON object, so "[1]" or "oops" yields
// "". {"wnd_id":5} also yields "", because a number is not a string.
std::string CMainFrame::page_window_id(const std::string& params) {
  const std::optional<Json::Value> request = zorvik::parse_json_object(params);
  if (!request || !(*request)["wnd_id"].isString()) return {};
  return (*request)["wnd_id"].asString();
}

// A page id can be filed in both maps, so both are checked. The windowed page is handled first,
// then the off-screen one. "is_top" is read before any look-up and is used only for the off-screen
// page. A non-bool value makes jsoncpp throw.
std::string CMainFrame::handler_show_web_single_page(const std::string& params, bool show) {
  return page_operation(show_label, params, [&](const Json::Value& request, const std::string& id) {
    const bool is_top = request["is_top"].asBool();
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(id)) {
      if (show) {
        dialog->ShowWeb();
      } else {
        dialog->CloseWeb();
        // find_dialog's copy keeps the dialog alive after it is erased. The lock is held only for
        // the erase, so CloseWeb runs without it.
        std::lock_guard lock(m_dlgPages.mutex);
        m_dlgPages.data.erase(id);
      }
    }
    if (const std::optional<HWND> window = find_open_page(m_osrPages, id)) {
      show_osr_page(*window, show, is_top, [this](HWND shown) { show_visible(shown); });
    }
  });
}

std::string CMainFrame::handler_hide_single_page(const std::string& params) {
  return page_operation(hide_label, params, [&](const Json::Value&, const std::string& id) {
    show_page_windows(id, SW_HIDE);
  });
}

std::string CMainFrame::handler_show_minsized_single_page(const std::string& params) {
  return page_operation(minimise_label, params, [&](const Json::Value&, const std::string& id) {
    show_page_windows(id, SW_MINIMIZE);
  });
}

std::string CMainFrame::handler_show_maxsized_single_page(const std::string& params) {
  return page_operation(maximise_label, params, [&](const Json::Value&, const std::string& id) {
    const std::shared_ptr<CefWebDlg> dialog = find_dialog(id);
    if (!dialog) return;
    // Maximising hides the size grip and saves the placed rect as the one restore returns to. It
    // also empties the drag strip.
    if (dialog->m_pSizeGrip) dialog->m_pSizeGrip->ShowWindow(SW_HIDE);
    dialog->m_rcNormal = dialog->m_rcPlaced;
    dialog->m_rcDrag = RECT{};
    dialog->ShowWindow(SW_SHOWMAXIMIZED);
    // The client rect is read after SW_SHOWMAXIMIZED, so the browser is fitted to the maximised
    // client area.
    RECT client{};
    dialog->GetClientRect(&client);
    fit_page_browser(dialog->m_strName, client.right - client.left, client.bottom - client.top);
  });
}

std::string CMainFrame::handler_show_restore_single_page(const std::string& params) {
  return page_operation(restore_label, params, [&](const Json::Value&, const std::string& id) {
    const std::shared_ptr<CefWebDlg> dialog = find_dialog(id);
    if (!dialog) return;
    // The browser is fitted to the saved rect's outer size, not to the client rect. For example,
    // m_rcNormal {100, 100, 900, 700} fits it to 800 by 600.
    const RECT normal = dialog->m_rcNormal;
    dialog->ShowWindow(SW_RESTORE);
    dialog->MoveWindow(&normal, TRUE);
    RECT client{};
    dialog->GetClientRect(&client);
    // The drag strip is rebuilt from the restored client area. Maximising left it empty.
    dialog->m_rcDrag = CefWebDlgBase::standard_drag_strip(client, 0);
    fit_page_browser(dialog->m_strName, normal.right - normal.left, normal.bottom - normal.top);
    if (dialog->m_pSizeGrip) dialog->m_pSizeGrip->ShowWindow(SW_SHOW);
  });
}

std::string CMainFrame::handler_drag_area(const std::string& params) {
  // A text that does not parse stores nothing, not even on a dialog filed under the empty id.
  if (!zorvik::parse_json(params)) return zorvik::api_reply(0, "", "");
  return page_operation(drag_label, params, [&](const Json::Value& request, const std::string& id) {
    // Read before the look-up: members of the wrong kind store nothing, page or no page.
    const RECT strip{request["x"].asInt(), request["y"].asInt(), request["w"].asInt(), request["h"].asInt()};
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(id)) {
      // "x", "y", "w", "h" become left, top, right and bottom. For example, open_page's 0, 0,
      // 1222, 80 gives RECT{0, 0, 1222, 80}.
      dialog->m_bDragEnabled = 1;
      dialog->m_rcDrag = strip;
    }
  });
}

// A windowed page filed under the id wins over an off-screen one. Its handle is passed even when
// GetSafeHwnd gives null, and page_window_state turns the window into the answer.
std::string CMainFrame::handler_is_single_page_show(const std::string& params) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception(state_label, [&] {
    const std::string id = zorvik::as_string(request, "wnd_id");
    const std::shared_ptr<CefWebDlg> dialog = find_dialog(id);
    const std::optional<HWND> window = dialog ? dialog->GetSafeHwnd() : find_open_page(m_osrPages, id);
    return zorvik::api_reply(0, "", page_window_state(id, window));
  });
}

std::string CMainFrame::lock_screen(const std::string& params) {
  return page_operation(lock_label, params, [&](const Json::Value&, const std::string& id) {
    const std::shared_ptr<CefWebDlg> dialog = find_dialog(id);
    if (!dialog) return;
    // The lock starts only when [config] lock reads "on" and the dialog is not yet locked. The
    // page is shown in every case where the dialog exists.
    if (sys_util::read_config_ini(L"config", L"lock", L"on") == "on" && !dialog->m_bLocked) dialog->start_screen_lock();
    dialog->ShowWeb();
  });
}

// Unlocking needs no config check. stop_screen_lock runs even on a page that was never locked,
// then the page is hidden.
std::string CMainFrame::unlock_screen(const std::string& params) {
  return page_operation(unlock_label, params, [&](const Json::Value&, const std::string& id) {
    if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(id)) {
      dialog->stop_screen_lock();
      dialog->HideWeb();
    }
  });
}

// Each page under the id gets the same ShowWindow command, whether it is windowed, off-screen or
// both.
void CMainFrame::show_page_windows(const std::string& id, int command) {
  if (const std::shared_ptr<CefWebDlg> dialog = find_dialog(id)) dialog->ShowWindow(command);
  if (const std::optional<HWND> window = find_open_page(m_osrPages, id)) ::ShowWindow(*window, command);
}

// The rect starts at the origin because the browser is sized inside its window. The browser is
// found by name, which is a dialog's m_strName, not its map id.
void CMainFrame::fit_page_browser(const std::string& name, LONG width, LONG height) {
  app_.m_pWeb->handler()->fit_browser_to_rect(name, RECT{0, 0, width, height});
}

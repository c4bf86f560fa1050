// The main window's desktop-layer pages: opening them, repainting them on WM_SHADOW_NOTIFY and
// ending them when the program quits.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app_olvane/main_frame.h"
#include "app_olvane/monitor_placement.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/shadow_dialog.h"
#include "app_shared/page_requests.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace {

// The prefix of failure replies; a caught exception's message is appended to it.
constexpr char shadow_page_label[] = "CMainFrame::handler_web_shadow_page";
// The display value that asks for a second monitor.
constexpr char secondary_screen[] = "secondary";

// What pop_shadow_wnd asks for; a missing key takes its default.
struct shadow_page_description_t {
  std::string wnd_id;
  std::string url;
  std::string display_to_screen;
  zorvik::cef::asked_rect_t rect;
};

// Members of the wrong kind throw (jsoncpp's conversions, zorvik::as_string).
shadow_page_description_t read_shadow_description(const Json::Value& request) {
  shadow_page_description_t page;
  page.wnd_id = zorvik::as_string(request, "wnd_id");
  page.url = zorvik::as_string(request, "url");
  page.display_to_screen = zorvik::as_string(request, "display_to_screen");
  // The values are widened to 64 bits before adding, so x + width cannot overflow. For example, x
  // 100 and width 300 give right 400. Missing keys give an empty rectangle at 0,0.
  const std::int64_t x = request.get("x", 0).asInt();
  const std::int64_t y = request.get("y", 0).asInt();
  const std::int64_t width = request.get("width", 0).asInt();
  const std::int64_t height = request.get("height", 0).asInt();
  page.rect = {x, y, x + width, y + height};
  return page;
}

}  // namespace

// Refuses a secondary request when there is one monitor and shows an already open page of the
// name. Otherwise it clips the rectangle, creates the desktop-layer dialog and stores it.
std::string CMainFrame::handler_web_shadow_page(const std::string& params) {
  try {
    logger::log_format(log(), logger::level_t::info, "handler_web_shadow_page js:%s", logger::clipped(params));
    const shadow_page_description_t page =
        read_shadow_description(zorvik::parse_json_object(params).value_or(Json::Value(Json::objectValue)));
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    // Checked before any lookup, so on a single screen even an open secondary page is not shown
    // again.
    if (page.display_to_screen == secondary_screen && monitors < 2) {
      logger::log_format(log(), logger::level_t::warning, "only one screen, skip secondary call");
      return zorvik::api_reply(-1, "There is no secondary screen", "");
    }
    logger::log_format(log(), logger::level_t::info, "wnd_id=%s, url:%s, screen:%s", page.wnd_id, page.url,
                       page.display_to_screen);
    const auto window_of = [](const std::shared_ptr<CefShadowDlg>& dialog) { return dialog->GetSafeHwnd(); };
    // window_of tells find_open_page how to get a handle from a stored dialog.
    if (const auto open = find_open_page(m_shadowPages, page.wnd_id, window_of)) {
      ::ShowWindow((*open)->GetSafeHwnd(), SW_SHOWNORMAL);
      return zorvik::api_reply(0, "", "");
    }
    const std::optional<RECT> rect = zorvik::cef::clip_page_window(page.rect, page.wnd_id, log());
    // A refused rectangle opens nothing and gives a bare -1, while a refused creation gives
    // refused_page_answer.
    if (!rect) return zorvik::api_reply(-1, shadow_page_label, "");
    auto dialog = std::make_shared<CefShadowDlg>(*app_.m_pWeb, log());
    if (!dialog->create_window(*rect, page.wnd_id, page.url)) return refused_page_answer(log(), page.wnd_id, shadow_page_label);
    m_shadowPages.set(page.wnd_id, dialog);
    logger::log_format(log(), logger::level_t::info, "窗口句柄 cc=");
    // The page is moved only for secondary with exactly two monitors. With three or more, it stays
    // at its clipped rectangle.
    if (page.display_to_screen == secondary_screen && monitors == 2)
      set_single_page_position(log(), dialog->GetSafeHwnd(), page.wnd_id, page.display_to_screen, *rect);
    return zorvik::api_reply(0, "", "");
  } catch (const std::exception& error) {
    return zorvik::api_reply(-1, std::string(shadow_page_label) + error.what(), "");
  }
}

// Copies the handles under the lock, so callers post to or destroy the windows after the lock is
// released.
std::vector<HWND> CMainFrame::shadow_page_windows() {
  std::vector<HWND> windows;
  std::lock_guard lock(m_shadowPages.mutex);
  for (const auto& [name, dialog] : m_shadowPages.data) windows.push_back(dialog->GetSafeHwnd());
  return windows;
}

LRESULT CMainFrame::on_shadow_notify(WPARAM, LPARAM) {
  // PostMessageW queues WM_SHADOW_UPDATE on each page without waiting for it.
  for (HWND window : shadow_page_windows()) PostMessageW(window, WM_SHADOW_UPDATE, 0, 0);
  return 1;
}

void CMainFrame::end_shadow_pages() {
  // Destroys the windows but leaves their entries in m_shadowPages.
  for (HWND window : shadow_page_windows()) ::DestroyWindow(window);
}

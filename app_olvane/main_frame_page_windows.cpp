// The main window's off-screen pages: opening them from a page's description, their named
// locations, and the off-screen main page on the desktop.
#include <cstdint>
#include <exception>

#include "app_olvane/main_frame.h"
#include "app_olvane/monitor_placement.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/web_dialog.h"
#include "app_shared/main_window.h"
#include "app_shared/page_requests.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/taskbar.h"

namespace {

using zorvik::wrapping_sub;

// The prefix of every failure reply from handler_web_single_page; a caught exception's message is
// appended straight after it.
constexpr char open_page_label[] = "CMainFrame::handler_web_single_page";
constexpr char main_page[] = "main";
// main_index always gets a taskbar entry and the fixed product title in place of the requested
// one.
constexpr char main_index_page[] = "main_index";
// Pixels trimmed from the right of an off-screen page's drag zone, so a 400-wide rectangle gets a
// zone 370 wide.
constexpr int drag_zone_margin = 30;
constexpr char product_display_name[] = "禾岚";

// What pop_wnd asks for; a missing key takes its default.
struct page_description_t {
  std::string title;
  std::string wnd_id;
  std::string url;
  // Only the value secondary moves a page off the primary monitor in the placement code; any other
  // value places it on the primary.
  std::string display_to_screen = "main";
  // The named location passed to page_location_rect with width and height; it is ignored when
  // is_fullscreen is set.
  std::string location;
  int width = 0;
  int height = 0;
  bool osr = false;
  bool is_drag = true;
  // The height of an off-screen page's drag zone; dialog pages never use it.
  std::uint16_t bar_height = 0;
  // Goes only to dialog pages.
  std::uint16_t drag_start_x = 0;
  bool is_top = false;
  bool is_taskbar_ico = false;
  // is_resizing goes only to dialog pages, while is_fullscreen also replaces the location-based
  // rectangle.
  bool is_resizing = false;
  bool is_fullscreen = false;
};

// Members of the wrong kind throw (jsoncpp's conversions, zorvik::as_string).
page_description_t read_description(const Json::Value& request) {
  page_description_t page;
  page.title = zorvik::as_string(request, "title");
  page.wnd_id = zorvik::as_string(request, "wnd_id");
  page.url = zorvik::as_string(request, "url");
  // Only a present key replaces the default main.
  if (request.isMember("display_to_screen")) page.display_to_screen = zorvik::as_string(request, "display_to_screen");
  page.location = zorvik::as_string(request, "location");
  page.width = request.get("width", 0).asInt();
  page.height = request.get("height", 0).asInt();
  page.osr = request.get("osr", false).asBool();
  page.is_drag = request.get("is_drag", true).asBool();
  // The casts keep the low 16 bits of each value, so 65546 becomes 10.
  page.bar_height = static_cast<std::uint16_t>(request.get("bar_height", 0).asInt());
  page.drag_start_x = static_cast<std::uint16_t>(request.get("drag_start_x", 0).asInt());
  page.is_top = request.get("is_top", false).asBool();
  page.is_taskbar_ico = request.get("is_taskbar_ico", false).asBool();
  page.is_resizing = request.get("is_resizing", false).asBool();
  page.is_fullscreen = request.get("is_fullscreen", false).asBool();
  return page;
}

// Removes the window's taskbar button through the shell's ITaskbarList, calling HrInit before
// DeleteTab. When the list cannot be created, the button stays.
void delete_taskbar_tab(HWND window) {
  ITaskbarList* taskbar = win::create_taskbar_list();
  if (!taskbar) return;
  taskbar->HrInit();
  taskbar->DeleteTab(window);
  taskbar->Release();
}

}  // namespace

// Reads the description, picks and clips a rectangle, then opens an off-screen or dialog page. Any
// exception from reading or opening becomes a -1 reply carrying the label and the message.
std::string CMainFrame::handler_web_single_page(const std::string& params) {
  try {
    // Text that is no JSON object opens with every key at its default.
    const page_description_t page =
        read_description(zorvik::parse_json_object(params).value_or(Json::Value(Json::objectValue)));
    logger::log_format(log(), logger::level_t::info, "handler_web_single_page, to_screen=%s",
                       page.display_to_screen.c_str());
    // main_index always has a taskbar entry, whatever is_taskbar_ico says.
    const bool taskbar = page.wnd_id == main_index_page || page.is_taskbar_ico;
    const zorvik::cef::asked_rect_t asked =
        page.is_fullscreen ? zorvik::cef::asked_rect_t{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}
                           : zorvik::page_location_rect(page.location, page.width, page.height);
    // clip_page_window may refuse the rectangle. Even an empty result still reaches the create
    // call, which shows an already open page of that name before it checks the rectangle.
    const std::optional<RECT> rect = zorvik::cef::clip_page_window(asked, page.wnd_id, log());
    // The off-screen drag zone runs from the left edge to 30 pixels short of the right, and
    // bar_height down. For example, a rectangle from left 100 to right 500 with bar_height 40
    // gives {0, 0, 370, 40}. With no rectangle, the width is 0.
    const RECT drag_zone{0, 0, rect ? rect->right - rect->left - drag_zone_margin : 0, page.bar_height};
    const bool opened =
        page.osr ? create_osr_page(page.wnd_id, page.title, rect, page.url, taskbar, page.display_to_screen,
                                   page.is_drag, drag_zone)
                 : create_single_page(page.wnd_id, page.title, rect, page.url, page.is_top, taskbar,
                                      page.is_resizing, page.is_fullscreen, page.display_to_screen, page.drag_start_x);
    if (opened) return zorvik::api_reply(0, "", "");
    // A refused size opened nothing (its line says why); else the engine refused the page.
    return rect ? refused_page_answer(log(), page.wnd_id, open_page_label) : zorvik::api_reply(-1, open_page_label, "");
  } catch (const std::exception& error) {
    return zorvik::api_reply(-1, std::string(open_page_label) + error.what(), "");
  }
}

bool CMainFrame::create_osr_page(const std::string& name, const std::string& title, const std::optional<RECT>& rect,
                                 const std::string& url, bool taskbar, const std::string& display, bool is_drag,
                                 const RECT& drag_zone) {
  // An open off-screen page of the name is shown and its z-order refreshed without moving, sizing
  // or activating it. This counts as success even when no rectangle was allowed.
  if (const std::optional<HWND> existing = find_open_page(m_osrPages, name)) {
    ::ShowWindow(*existing, SW_SHOWNORMAL);
    ::UpdateWindow(*existing);
    ::SetWindowPos(*existing, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    return true;
  }
  if (!rect) return false;
  // The main page is hidden from the start: its window is never shown before a page or a second
  // start shows it.
  const auto visibility = name == main_page ? zorvik::cef::osr_visibility::hidden : zorvik::cef::osr_visibility::shown;
  HWND window =
      zorvik::cef::create_osr_window(*app_.m_pWeb, *rect, name, {}, url, is_drag, taskbar, false, drag_zone, visibility);
  if (!window) return false;
  if (!title.empty()) ::SetWindowTextW(window, utf8_to_wstring(title).c_str());
  m_osrPages.set(name, window);
  // These steps apply only to the main page. Its handle is published, F5 follows the web section's
  // enable_f5 value (off by default), WS_CLIPCHILDREN is added, the window is attached to the
  // desktop, and m_bPageCreated is set.
  if (name == main_page) {
    publish_main_page(window);
    const bool f5_enabled = sys_util::read_config_ini(L"web", L"enable_f5", L"off") == "on";
    zorvik::cef::osr_window_registry_t::instance().set_enable_f5(window, f5_enabled);
    ::SetWindowLongW(window, GWL_STYLE, ::GetWindowLongW(window, GWL_STYLE) | WS_CLIPCHILDREN);
    attach_main_page(window);
    m_bPageCreated = true;
  }
  // Only windows carrying WS_CLIPCHILDREN are placed. The main page gains that style above, so
  // other off-screen pages are placed only if creation gave it to them.
  if (::GetWindowLongW(window, GWL_STYLE) & WS_CLIPCHILDREN) set_osr_page_position(log(), window, display, *rect);
  // Runs for each newly created off-screen page.
  delete_taskbar_tab(window);
  return true;
}

// An open dialog of the name is brought to the front and counts as success, so a repeated request
// neither reopens nor moves it.
bool CMainFrame::create_single_page(const std::string& name, const std::string& title, const std::optional<RECT>& rect,
                                    const std::string& url, bool is_top, bool taskbar, bool is_resizing,
                                    bool is_fullscreen, const std::string& display, std::uint16_t drag_start_x) {
  if (const std::shared_ptr<CefWebDlg> existing = find_dialog(name)) {
    existing->bring_to_front(is_top);
    return true;
  }
  if (!rect) return false;
  // The dialog starts on about:blank; the requested url goes to create_window.
  auto dialog = std::make_shared<CefWebDlg>("about:blank", nullptr, is_resizing, is_fullscreen);
  dialog->m_hIcon = m_hIcon;
  dialog->m_bTaskbarIcon = taskbar;
  // The first callback sets m_bPageCreated and the second quits the main process; when each one
  // fires is up to CefWebDlg.
  if (!dialog->create_window(
          *rect, name, url, is_top, drag_start_x, [this](const std::string&) { m_bPageCreated = true; },
          [this](const std::string&) { quit_main_process(); }))
    return false;
  dialog->m_bDragEnabled = 1;
  dialog->set_title(title);
  // Stored before link_to_front_page, which is given the map that now holds it.
  m_dlgPages.set(name, dialog);
  link_to_front_page(main_index_page, *dialog, m_dlgPages);
  // The main dialog page is published and then hidden at once.
  if (name == main_page) {
    publish_main_page(dialog->GetSafeHwnd());
    dialog->ShowWindow(SW_HIDE);
  } else if (name == main_index_page) {
    dialog->set_title(product_display_name);
  }
  // Placement starts from the window's rectangle as read back after creation, not from the
  // requested one.
  RECT placed{};
  dialog->GetWindowRect(&placed);
  set_single_page_position(log(), dialog->GetSafeHwnd(), name, display, placed);
  logger::log_format(log(), logger::level_t::debug, "实际创建浏览器窗口后=%d*%d",
                     wrapping_sub(placed.right, placed.left), wrapping_sub(placed.bottom, placed.top));
  return true;
}

// Returns nullptr when no dialog of that name is open, so callers test the pointer.
std::shared_ptr<CefWebDlg> CMainFrame::find_dialog(const std::string& name) {
  return m_dlgPages.find(name).value_or(nullptr);
}

// Publishes two handle values through map_file: the page window's under one name and the main
// frame's under another.
void CMainFrame::publish_main_page(HWND page_window) {
  m_mainPageBlock.map_file(zorvik::handle_value(page_window), L"app_olvane");
  m_mainFrameBlock.map_file(zorvik::handle_value(m_hWnd), L"mainframe_olvane");
}

// The reported system version (6.2) makes the icon list the page's parent. X11 has no icon
// list: the page is kept on the desktop by the window manager instead, placed in the desktop's
// coordinates as the icon list's child is.
void CMainFrame::attach_main_page(HWND page_window) {
  // find_desktop_list_view searches Progman and then each WorkerW window. When no icon list is
  // found, the page goes to the window-manager path.
  if (HWND icons = find_desktop_list_view()) {
    ::SetParent(page_window, icons);
  } else {
    win::attach_to_desktop(page_window, win::desktop_place::desktop_coordinates);
  }
}

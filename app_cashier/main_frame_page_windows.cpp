// The main window's pop-up pages: opening them from a page's description, their placement, both
// kinds of page window, game links, and the pushes to open pages.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "app_cashier/cashier_app.h"
#include "app_cashier/main_frame.h"
#include "app_cashier/page_requests.h"
#include "app_cashier/web_dialog.h"
#include "app_shared/main_window.h"
#include "cpp_lib/framework/cef/osr_window.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/process_helpers.h"
#include "platform/win/monitors.h"
#include "platform/win/taskbar.h"

namespace {

using zorvik::wrapping_sub;

// Passed as the label of failure answers and to answer_or_exception.
constexpr char open_page_label[] = "CMainFrame::handler_web_single_page";
constexpr char to_browser_label[] = "CMainFrame::to_browser";
// open_page writes these into its description, but that description is full screen, so they reach
// only the log.
constexpr int main_page_width = 800;
constexpr int main_page_height = 600;
// The console's visible main page, above which the other page dialogs stay.
// The drag strip open_page gives a windowed page of its id: right and bottom edges.
constexpr int main_drag_right = 1222;
constexpr int main_drag_bottom = 80;

// What pop_wnd asks for.
struct page_description_t {
  std::string title;
  std::string wnd_id;
  std::string url;
  std::string location;
  int width = 0;
  int height = 0;
  // Picks the off-screen page path (create_osr_single_page) over the windowed dialog path.
  bool osr = false;
  bool is_top = false;
  bool is_taskbar_ico = false;
  bool is_resizing = false;
  // When set, the page takes the whole primary screen, and location, width and height are ignored.
  bool is_fullscreen = false;
};

// Members of the wrong kind throw (jsoncpp's conversions, zorvik::as_string).
page_description_t read_description(const Json::Value& request) {
  // jsoncpp reads a missing member as null, so "width" and "height" become 0 and each flag becomes
  // false.
  page_description_t page;
  page.title = zorvik::as_string(request, "title");
  page.wnd_id = zorvik::as_string(request, "wnd_id");
  page.url = zorvik::as_string(request, "url");
  page.location = zorvik::as_string(request, "location");
  page.width = request["width"].asInt();
  page.height = request["height"].asInt();
  page.osr = request["osr"].asBool();
  page.is_top = request["is_top"].asBool();
  page.is_taskbar_ico = request["is_taskbar_ico"].asBool();
  page.is_resizing = request["is_resizing"].asBool();
  page.is_fullscreen = request["is_fullscreen"].asBool();
  return page;
}

// The primary screen's full size, taskbar included, unlike the work area the located pages use.
RECT full_screen() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace

// The sums are 64-bit so that edges near INT_MAX cannot overflow. For a work area {0, 0, 1920,
// 1040}, "right_side" at width 400 gives {1520, 5, 1920, 1035}, and "right_float_window" with
// float_width 60 gives {1860, 0, 1920, 1040}. Heights are ignored for both. Every other location
// goes to zorvik::page_location_rect.
zorvik::cef::asked_rect_t compute_page_rect(const std::string& location, int width, int height, int float_width) {
  const RECT area = zorvik::primary_work_area();
  const std::int64_t area_width = std::int64_t{area.right} - area.left;
  if (location == "right_side") return {area_width - width, 5, area.right, std::int64_t{area.bottom} - 5};
  if (location == "right_float_window") return {area_width - float_width, 0, area.right, area.bottom};
  return zorvik::page_location_rect(location, width, height);
}

std::string CMainFrame::handler_web_single_page(const std::string& params) {
  // Text that does not parse gets -1 at once, before any member is read.
  const std::optional<Json::Value> request = zorvik::parse_json(params);
  if (!request) return zorvik::api_reply(-1, open_page_label, "");
  return answer_or_exception(open_page_label, [&]() -> std::string {
    const page_description_t page = read_description(*request);
    int float_width = 0;
    if (page.location == "right_float_window") {
      logger::log_format(log(), logger::level_t::info, "float_button call");
      // The member must be present. A present null reads as 0, and a string makes asInt throw into
      // answer_or_exception.
      if (!request->isMember("float_button_width")) {
        logger::log_format(log(), logger::level_t::error, "float_button_width参数缺失");
        return zorvik::api_reply(-1, open_page_label, "");
      }
      float_width = (*request)["float_button_width"].asInt();
    }
    const zorvik::cef::asked_rect_t asked =
        page.is_fullscreen ? zorvik::cef::asked_rect_t::of(full_screen())
                           : compute_page_rect(page.location, page.width, page.height, float_width);
    // Nothing here means the size was refused. The create calls then still front an existing page
    // but open no new one.
    const std::optional<RECT> rect = zorvik::cef::clip_page_window(asked, page.wnd_id, log());
    const bool opened =
        page.osr ? create_osr_single_page(page.wnd_id, page.title, rect, page.url, page.is_taskbar_ico)
                 : create_single_page(page.wnd_id, page.title, rect, page.url, page.is_top, page.is_taskbar_ico,
                                      page.is_resizing, page.is_fullscreen);
    if (opened) return zorvik::api_reply(0, "", "");
    // A refused size opened nothing (its line says why); else the engine refused the page.
    return rect ? refused_page_answer(log(), page.wnd_id, open_page_label) : zorvik::api_reply(-1, open_page_label, "");
  });
}

bool CMainFrame::create_single_page(const std::string& id, const std::string& title, const std::optional<RECT>& rect,
                                    const std::string& url, bool is_top, bool is_taskbar_ico, bool is_resizing,
                                    bool is_fullscreen) {
  // An existing page is only fronted, and the new title, URL and flags are ignored. Only the side
  // message page is also moved to the new rect, through the handle saved when it was made. The
  // answer is true even when rect is nothing.
  if (const std::shared_ptr<CefWebDlg> existing = find_dialog(id)) {
    existing->ShowWebTop(is_top);
    if (id == zorvik::side_message_page_name && rect) {
      ::SetWindowPos(m_hSideMessage, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                     SWP_NOOWNERZORDER);
    }
    return true;
  }
  if (!rect) return false;
  // CreateWeb gets two callbacks: the first sets m_bPageCreated and the second runs
  // quit_main_process. If CreateWeb fails, dropping this pointer leaves nothing filed.
  auto dialog = std::make_shared<CefWebDlg>("about:blank", nullptr, is_resizing, is_fullscreen);
  dialog->m_hIcon = m_hIcon;
  dialog->m_bTaskbarIcon = is_taskbar_ico;
  if (!dialog->CreateWeb(
          *rect, id, url, [this](const std::string&) { m_bPageCreated = true; },
          [this](const std::string&) { quit_main_process(); }))
    return false;
  dialog->SetWindowText(utf8_to_wstring(title).c_str());
  // Saved so that a later open of the same id can move this window.
  if (id == zorvik::side_message_page_name) m_hSideMessage = dialog->GetSafeHwnd();
  // Filed before it is linked and shown, so look-ups by id from then on find it.
  m_dlgPages.set(id, dialog);
  link_to_front_page(zorvik::main_index_page_name, *dialog, m_dlgPages);
  // For the main page, the main frame's handle is published for a second start and the page stays
  // hidden. Any other page is shown, topmost when is_top.
  if (id == zorvik::main_page_name) {
    publish_main_window();
    dialog->ShowWindow(SW_HIDE);
  } else {
    dialog->ShowWebTop(is_top);
  }
  RECT placed{};
  dialog->GetWindowRect(&placed);
  // wrapping_sub keeps an odd rect's width and height from overflowing as signed int.
  logger::log_format(log(), logger::level_t::debug, "实际创建浏览器窗口后=%d*%d",
                     wrapping_sub(placed.right, placed.left), wrapping_sub(placed.bottom, placed.top));
  return true;
}

bool CMainFrame::create_osr_single_page(const std::string& id, const std::string& title, const std::optional<RECT>& rect,
                                        const std::string& url, bool is_taskbar_ico) {
  // An open page is shown in its normal state, and the new rect and title are not applied.
  if (const std::optional<HWND> existing = find_open_page(m_osrPages, id)) {
    ::ShowWindow(*existing, SW_SHOWNORMAL);
    ::UpdateWindow(*existing);
    return true;
  }
  if (!rect) return false;
  // The main page is hidden from the start: its window is never shown before its first use.
  const auto visibility = id == zorvik::main_page_name ? zorvik::cef::osr_visibility::hidden : zorvik::cef::osr_visibility::shown;
  HWND window =
      zorvik::cef::create_osr_window(*app_.m_pWeb, *rect, id, {}, url, true, is_taskbar_ico, false, RECT{}, visibility);
  if (!window) return false;
  // An empty title leaves the window's text as create_osr_window set it.
  if (!title.empty()) ::SetWindowTextW(window, utf8_to_wstring(title).c_str());
  m_osrPages.set(id, window);
  // Off-screen, the main page sets m_bPageCreated at once, while a windowed one does it through
  // its CreateWeb callback. Whether F5 reloads comes from [web] enable_f5, which is "on" or
  // anything else.
  if (id == zorvik::main_page_name) {
    publish_main_window();
    const bool f5_enabled = sys_util::read_config_ini(L"web", L"enable_f5", L"off") == "on";
    zorvik::cef::osr_window_registry_t::instance().set_enable_f5(window, f5_enabled);
    m_bPageCreated = true;
  }
  // HrInit must come before other ITaskbarList calls. If no list can be made, the taskbar step is
  // skipped.
  if (ITaskbarList* taskbar = win::create_taskbar_list()) {
    taskbar->HrInit();
    taskbar->DeleteTab(window);
    taskbar->Release();
  }
  return true;
}

void CMainFrame::open_page(const std::string& id) {
  // "is_resizing" is left out, so it reads as false. The three size lines are logged even when
  // there is no URL.
  Json::Value page;
  page["title"] = id;
  page["wnd_id"] = id;
  page["url"] = m_strPageUrl;
  page["location"] = "center";
  page["width"] = main_page_width;
  page["height"] = main_page_height;
  page["osr"] = true;
  page["is_top"] = true;
  page["is_taskbar_ico"] = true;
  page["is_fullscreen"] = true;
  const RECT screen = full_screen();
  logger::log_format(log(), logger::level_t::debug, "当前分辨率大小=%d*%d",
                     screen.right, screen.bottom);
  logger::log_format(log(), logger::level_t::debug, "调整分辨率大小=%d*%d",
                     screen.right, screen.bottom);
  logger::log_format(log(), logger::level_t::debug, "换算主界面大小=%d*%d",
                     main_page_width, main_page_height);
  // Without a URL left by the page host, nothing is opened and no strip is set.
  if (m_strPageUrl.empty()) return;
  handler_web_single_page(zorvik::write_compact_json(page));
  // handler_drag_area stores the strip only on a windowed page filed under id.
  Json::Value strip;
  strip["wnd_id"] = id;
  strip["x"] = 0;
  strip["y"] = 0;
  strip["w"] = main_drag_right;
  strip["h"] = main_drag_bottom;
  handler_drag_area(zorvik::write_compact_json(strip));
}

void CMainFrame::publish_main_window() {
  // Publishes this main frame's handle, not the page's window.
  m_mapFile.map_file(zorvik::handle_value(m_hWnd), L"app_cashier");
}

bool CMainFrame::open_game_link(const std::string& opener, const std::string& url) {
  // Other URLs return false without opening anything. For a game link, the opener page is reloaded
  // by name after the desktop gets the link.
  if (!zorvik::is_game_link(url)) return false;
  zorvik::open_with_fallback(url);
  app_.m_pWeb->reload(opener);
  return true;
}

std::shared_ptr<CefWebDlg> CMainFrame::find_dialog(const std::string& id) { return m_dlgPages.find(id).value_or(nullptr); }

// The windowed map is checked first. An id filed there with a null dialog gives null without
// looking at the off-screen map.
HWND CMainFrame::find_page_window(const std::string& name) {
  if (const auto dialog = m_dlgPages.find(name)) return *dialog ? (*dialog)->GetSafeHwnd() : nullptr;
  return find_open_page(m_osrPages, name).value_or(nullptr);
}

std::string CMainFrame::to_browser(const std::string& params) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception(to_browser_label, [&] {
    const std::string id = zorvik::as_string(request, "wnd_id");
    const std::string content = zorvik::as_string(request, "content");
    // An id in neither map calls nothing but still answers 0. A member of the wrong kind throws
    // into answer_or_exception.
    if (m_dlgPages.contains(id) || m_osrPages.contains(id)) app_.run_js_function(id, "to_browser", content);
    return zorvik::api_reply(0, "", "");
  });
}

std::string CMainFrame::to_browsers(const std::string& params) {
  // params is passed on unparsed to each page in both maps. An id filed in both maps gets it
  // twice.
  for (const auto& id : m_dlgPages.keys()) app_.run_js_function(id, "AppCallback", params);
  for (const auto& id : m_osrPages.keys()) app_.run_js_function(id, "AppCallback", params);
  return zorvik::api_reply(0, "", "");
}

// The parameter text is ignored.
std::string CMainFrame::get_sys_resolution_ratio(const std::string&) { return zorvik::sys_resolution_ratio_reply(); }

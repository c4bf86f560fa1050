// The application object's pushes to its pages: the main page's local storage after each load
// of the index page and the café server's computer name override.
#include <httplib.h>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/page_pushes.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"

namespace {

// The page function that receives every local-storage push.
constexpr char page_callback[] = "AppCallback";

// The work area's size, as the pages' "resolution" gives it.
SIZE work_area_size() {
  RECT area{};
  // The work area of the primary monitor without the taskbar; for example, 1920×1080 with a 40 px
  // taskbar at the bottom gives 1920×1040. If the call fails, the rectangle stays zero and the
  // size is 0×0.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return {area.right - area.left, area.bottom - area.top};
}

}  // namespace

void CpclientApp::push_web_init_info(std::function<void()> then) {
  // The detected name is stored first; the configured name and then the café server's answer can
  // replace it.
  const std::string ip = zorvik::get_active_ethernet_ipv4();
  const std::string mac = sys_util::get_mac_number();
  const std::string name = zorvik::get_computer_name();
  logger::log_format(m_pAppCore->log(), logger::level_t::info, "init storage ip = %s, mac = %s, computername = %s",
                     ip, mac, name);
  set_local_ip(ip);
  set_computer_name(name);
  // Page text is UTF-8: the configured name is read as such.
  const std::string configured_name = sys_util::read_config_ini(L"charge", L"name", L"");
  if (!configured_name.empty()) set_computer_name(configured_name);
  // An empty `then` is queued as well; push_for_loads skips it.
  loads_waiting_.push_back(std::move(then));
  // While a query runs, this load waits, and the answer's handler starts another query for it.
  if (!asking_cafe_server_) ask_cafe_server_then_push();
}

void CpclientApp::ask_cafe_server_then_push() {
  // Every waiting load is taken, so loads arriving from now on wait for the next query.
  std::vector<std::function<void()>> loads = std::exchange(loads_waiting_, {});
  // Without the task worker (the system gave no thread) the café server is not asked this time.
  if (!m_pAppCore->tasks().start()) {
    push_for_loads(loads, std::nullopt);
    return;
  }
  // This flag keeps a second query from starting while this one is unanswered.
  asking_cafe_server_ = true;
  // The weak pointer lets the GUI closure find out whether this object has been destroyed since
  // the task was queued.
  m_pAppCore->tasks().add_once_task(std::chrono::seconds(0), [this, alive = std::weak_ptr<void>(alive_),
                                                              loads = std::move(loads)]() mutable {
    std::optional<std::string> host = get_chadapter_info();
    // The answer goes back to the GUI thread, where the waiting loads and the flag are kept.
    win::post_to_gui_thread([this, alive, loads = std::move(loads), host = std::move(host)] {
      if (alive.expired()) return;
      push_for_loads(loads, host);
      asking_cafe_server_ = false;
      // Loads that arrived during the query start one more query.
      if (!loads_waiting_.empty()) ask_cafe_server_then_push();
    });
  });
}

void CpclientApp::push_for_loads(const std::vector<std::function<void()>>& loads,
                                 const std::optional<std::string>& host) {
  // Without an answer, the configured or detected name is kept.
  if (host) set_computer_name(*host);
  // The page holds the last of the loads: it is told once.
  push_local_storage();
  for (const auto& then : loads) {
    if (then) then();
  }
}

void CpclientApp::push_local_storage() {
  const SIZE work_area = work_area_size();
  const zorvik::olvane_init_info_t info{
      .mac = sys_util::get_mac_number(),
      .ip = local_ip(),
      .local_port = m_pAppCore->local_port(),
      .gm_port = m_pAppCore->gm_port(),
      .computer_name = computer_name(),
      .partner_channel = m_pAppCore->partner_channel(),
      .version = wstring_to_utf8(sys_util::get_app_version()),
      .work_area_width = work_area.cx,
      .work_area_height = work_area.cy,
      .server_ip = m_pAppCore->server_ip(),
      .http_port = m_pAppCore->http_port(),
      .api_port = m_pAppCore->api_port(),
      .bar_id = m_pAppCore->bar_id(),
      .bar_name = m_pAppCore->bar_name(),
      .app_version = m_pAppCore->app_version(),
  };
  // Each item is pushed as a separate call to the main page's AppCallback.
  for (const auto& [key, value] : zorvik::local_storage_items(info)) {
    push_data_to_web(zorvik::main_page_name, page_callback, zorvik::local_storage_item(key, value));
  }
}

std::optional<std::string> CpclientApp::get_chadapter_info() {
  // The café server is asked with the detected computer name even when a configured name replaced
  // it; quit_calls_ cancels the call on quit.
  return zorvik::query_chadapter_host(m_pAppCore->log(), zorvik::make_api_base_url(m_pAppCore->server_ip()),
                                      zorvik::get_computer_name(), local_ip(), quit_calls_);
}

bool CpclientApp::push_data_to_web(const std::string& browser_name, const std::string& fun,
                                   const std::map<std::string, std::string>& items) {
  return zorvik::push_data_to_web(*m_pWeb, m_pAppCore->log(), browser_name, fun, items);
}

bool CpclientApp::run_js_function(const std::string& browser_name, const std::string& fun, const std::string& json) {
  return zorvik::run_js_function(*m_pWeb, browser_name, fun, json);
}

void CpclientApp::load_complete_handler(const std::string& url) {
  m_pAppCore->page_host().load_complete(
      url, [this](std::function<void()> pushed) { push_web_init_info(std::move(pushed)); },
      [this](int which) {
        // Load 1 is the main page; the flag releases the command replay task.
        if (which == 1) main_page_loaded_ = true;
        PostMessageW(m_pMainFrame->GetSafeHwnd(), WM_PAGE_LOADED, which, 0);
      });
}

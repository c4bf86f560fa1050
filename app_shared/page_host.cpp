/*
 * Opens the application's main page and reacts to its load events. start reads the main page's
 * address from config.ini and records it in main_url, so it must run before load_complete, which
 * matches each loaded URL against that address. load_failed schedules a retry on the GUI thread
 * after a delay. trusted_page_origins builds the list of origins allowed to reach the native
 * functions.
 */
#include "app_shared/page_host.h"

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/gui_thread.h"

namespace {

constexpr std::chrono::seconds load_retry_delay{5};

}  // namespace

page_host_t::page_host_t(logger::log_callback_t log, task::task_pool_t* tasks, std::string app_name,
                         std::function<void()> start_job_worker)
    : log(std::move(log)), tasks(tasks), app_name(std::move(app_name)), start_job_worker(std::move(start_job_worker)) {}

std::vector<std::string> trusted_page_origins(const std::string& local_port, const std::string& server_ip,
                                              const std::string& http_port) {
  // The local file server on loopback and local files are always trusted.
  std::vector<std::string> origins{"http://127.0.0.1:" + local_port, "file://"};
  // An address without a usable origin (unset or unreadable) adds nothing.
  const std::string main_origin = zorvik::cef::origin_of_url(sys_util::read_config_ini(L"config", L"url", L""));
  if (!main_origin.empty()) origins.push_back(main_origin);
  if (!server_ip.empty()) origins.push_back("http://" + zorvik::outbound::url_host(server_ip) + ":" + http_port);
  return origins;
}

// Any other value, and a missing one, leaves F5 off.
bool f5_enabled_in_config() { return sys_util::read_config_ini(L"web", L"enable_f5", L"off") == "on"; }

bool page_host_t::start(const create_page_fn& create_page, const std::string& port) {
  const std::string default_url = "http://127.0.0.1:" + port + "/html/index.html";
  // The configured value wins; a configured empty url opens no page.
  main_url = sys_util::read_config_ini(L"config", L"url", utf8_to_wstring(default_url));
  // The job worker starts even when no page is opened.
  start_job_worker();
  if (!main_url.empty()) create_page(zorvik::main_page_name, main_url, 800, 600);
  return true;
}

void page_host_t::load_complete(const std::string& url, const init_push_fn& push_init_info,
                                const std::function<void(int which)>& page_loaded) const {
  logger::log_format(log, logger::level_t::info, "load_complete_handler is called, url = %s", url);
  // A plain substring match, so a URL with a query or fragment after main_url still counts; when
  // main_url is empty, every URL matches here.
  if (url.find(main_url) != std::string::npos) {
    logger::log_format(log, logger::level_t::info, "load_complete_handler find index url.");
    push_init_info([page_loaded] { page_loaded(1); });
  } else if (url.find("html/hoverBall.html") != std::string::npos) {
    logger::log_format(log, logger::level_t::info, "load_complete_handler not find index url.");
    page_loaded(2);
  }
  logger::log_format(log, logger::level_t::info, "load url=%s", url);
}

void page_host_t::load_failed(int code, const std::string& name, const std::string& text, const std::string& url,
                              zorvik::cef::web_t& web, game_link_opener_t open_game_link) const {
  logger::log_format(log, logger::level_t::info, "load_error_handler is called,%u | %s | %s",
                     static_cast<unsigned>(code), text, url);
  // name and url are copied because the caller's strings may be gone 5 s later, but web is held by
  // reference and must outlive the timer.
  win::post_to_gui_thread_after(load_retry_delay, [&web, open_game_link = std::move(open_game_link), name, url] {
    if (open_game_link(name, url)) return;
    // A browser whose handler is gone by then is not reloaded.
    if (CefRefPtr<zorvik::cef::event_handler_t> handler = web.handler()) handler->load_url(name, url);
  });
}

void page_host_t::load_before(const std::string&) const {
  logger::log_format(log, logger::level_t::info, "load_before_handler is called.");
}

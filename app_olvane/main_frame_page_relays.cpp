// Texts relayed to pages, handed over exactly as sent: from one page to another, to every page,
// login codes to the trusted pages; and the game links a page navigates to.
#include <exception>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_shared/page_requests.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "cpp_lib/page_api/common/process_helpers.h"

void CMainFrame::run_in_pages(const std::vector<std::string>& names, const std::string& function,
                              const std::string& argument) {
  for (const std::string& name : names) zorvik::run_js_text(*app_.m_pWeb, name, function, argument);
}

std::string CMainFrame::to_browser(const std::string& params) {
  const Json::Value request = read_page_request(params);
  return answer_or_exception("CMainFrame::to_browser", [&] {
    const std::string name = zorvik::as_string(request, "wnd_id");
    const std::string content = zorvik::as_string(request, "content");
    if (m_dlgPages.contains(name) || m_osrPages.contains(name)) run_in_pages({name}, "to_browser", content);
    // A name that is also a desktop-layer page receives the text a second time.
    if (m_shadowPages.contains(name)) run_in_pages({name}, "to_browser", content);
    return zorvik::api_reply(0, "", "");
  });
}

std::string CMainFrame::to_browsers(const std::string& params) {
  run_in_pages(m_dlgPages.keys(), "AppCallback", params);
  run_in_pages(m_osrPages.keys(), "AppCallback", params);
  run_in_pages(m_shadowPages.keys(), "AppCallback", params);
  return zorvik::api_reply(0, "", "");
}

void CMainFrame::notify_auth(const std::string& type, const std::string& code) {
  std::string content;
  try {
    Json::Value event;
    event["code"] = code;
    event["type"] = type;
    content = zorvik::write_compact_json(event);
  } catch (const std::exception&) {
    logger::log_format(log(), logger::level_t::error, "[notify_auth] build content failed.");
    return;
  }
  // Login codes reach only pages whose main frame the program trusts.
  const auto trusted = [this](const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (app_.m_pWeb->handler()->has_trusted_main_frame(name)) kept.push_back(name);
    }
    return kept;
  };
  run_in_pages(trusted(m_dlgPages.keys()), "AppCallback", content);
  run_in_pages(trusted(m_osrPages.keys()), "AppCallback", content);
}

bool CMainFrame::open_game_link(const std::string& name, const std::string& url) {
  if (!zorvik::is_game_link(url)) return false;
  zorvik::open_with_fallback(url);
  app_.m_pWeb->reload(name);
  return true;
}

// The main page: its loader, which asks the café server on which display to open it, and the
// form encoding of that request.
#include <httplib.h>

#include <cctype>
#include <cstdio>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/page_pushes.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/codepage.h"
#include "platform/win/monitors.h"

namespace {

// A display name is a short word; a longer answer is none.
constexpr std::size_t display_answer_limit = 256;

bool kept_in_url(unsigned char byte) {
  if (std::isalnum(byte) && byte < 0x80) return true;
  switch (byte) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

// The café server's answer to "/get_desktop_show_screen"; "main" for any failure.
std::string query_display(const logger::log_callback_t& log, const std::string& server_ip) {
  httplib::Client client(zorvik::make_api_base_url(server_ip));
  client.set_follow_location(true);
  client.set_connection_timeout(zorvik::gui_thread_connect_timeout);
  std::string body;
  bool oversized = false;
  httplib::Request request;
  request.method = "POST";
  request.path = "/get_desktop_show_screen";
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = build_query_string({{"ip", server_ip}, {"ver", "2"}});
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
    body.append(data, length);
    oversized = body.size() > display_answer_limit;
    return !oversized;
  };
  const httplib::Result response = client.send(request);
  if (oversized || (response && response->status == 200 && !win::multibyte_to_wide(win::code_page::utf8, body))) {
    logger::log_format(log, logger::level_t::error, "query displayscreen failed.");
    return "main";
  }
  if (!response) {
    logger::log_format(log, logger::level_t::error, "query netbar agent info failed.");
    return "main";
  }
  if (response->status != 200) {
    logger::log_format(log, logger::level_t::error, "query netbar agent info failed:%u.",
                       static_cast<unsigned>(response->status));
    return "main";
  }
  if (body.empty()) {
    logger::log_format(log, logger::level_t::error, "query displayscreen failed.");
    return "main";
  }
  return body;
}

}  // namespace

std::string url_encode(const std::string& bytes) {
  std::string encoded;
  for (const unsigned char byte : bytes) {
    if (kept_in_url(byte)) {
      encoded += static_cast<char>(byte);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      encoded += escape;
    }
  }
  return encoded;
}

std::string build_query_string(const std::map<std::string, std::string>& fields) {
  std::string query;
  for (const auto& [key, value] : fields) {
    if (!query.empty()) query += '&';
    query += key + "=" + url_encode(value);
  }
  return query;
}

void CMainFrame::load_main_page(const std::string& title, const std::string& wnd_id, int width, int height) {
  const std::string url = main_page_url();
  Json::Value page;
  page["title"] = title;
  page["wnd_id"] = wnd_id;
  page["url"] = url;
  page["location"] = "center";
  const int screen_width = GetSystemMetrics(SM_CXSCREEN);
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  logger::log_format(log(), logger::level_t::debug, "当前分辨率大小=%d*%d", screen_width, screen_height);
  logger::log_format(log(), logger::level_t::debug, "调整分辨率大小=%d*%d", screen_width, screen_height);
  logger::log_format(log(), logger::level_t::debug, "换算主界面大小=%d*%d", width, height);
  page["width"] = width;
  page["height"] = height;
  page["osr"] = true;
  page["is_top"] = false;
  page["is_taskbar_ico"] = false;
  page["is_fullscreen"] = true;
  if (url.empty()) return;
  const std::string display = query_display(log(), app_.m_pAppCore->server_ip());
  logger::log_format(log(), logger::level_t::info, "load_main_page displayscreen : %s", display.c_str());
  page["display_to_screen"] = display;
  handler_web_single_page(zorvik::write_compact_json(page));
}

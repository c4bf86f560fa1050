// The main page: its loader, which asks the café server on which display to open it, and the
// form encoding of that request.
#include <cctype>
#include <cstdio>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/page_pushes.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/codepage.h"
#include "platform/win/monitors.h"

namespace {

// A display name is a short word; a longer answer is none.
constexpr std::size_t display_answer_limit = 256;

bool kept_in_url(unsigned char byte) {
  // The check below 0x80 keeps only ASCII letters and digits, whatever isalnum accepts under the
  // current locale.
  if (std::isalnum(byte) && byte < 0x80) return true;
  switch (byte) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

// The café server's answer to "/get_desktop_show_screen"; "main" for any failure.
std::string query_display(const logger::log_callback_t& log, const std::string& server_ip,
                          zorvik::outbound::stop_t& stop) {
  namespace outbound = zorvik::outbound;
  outbound::request_t request;
  request.method = "POST";
  request.url = zorvik::make_api_base_url(server_ip) + "/get_desktop_show_screen";
  request.content_type = "application/x-www-form-urlencoded";
  // std::map orders the keys, so the body is "ip=<encoded ip>&ver=2".
  request.body = build_query_string({{"ip", server_ip}, {"ver", "2"}});
  // Redirects are followed to any origin.
  request.redirects = outbound::redirects_t::any_origin;
  // The answer is capped at 256 bytes and has a short deadline. stop lets a quit cut it off.
  const auto answer = outbound::exchange(request, {outbound::short_call_deadline, display_answer_limit}, &stop);
  // A 200 body that is not valid UTF-8 counts as a failure.
  const bool not_utf8 = answer && answer.status == 200 && !win::multibyte_to_wide(win::code_page::utf8, answer.body);
  // The oversize and non-UTF-8 cases are tested first, so they log their own cause instead of the
  // generic failure.
  if (answer.failure == outbound::failure_t::size || not_utf8) {
    logger::log_format(log, logger::level_t::error, "query displayscreen failed.");
    outbound::log_cause(log, logger::level_t::error, request, not_utf8 ? "not UTF-8" : "size");
    return "main";
  }
  if (!answer) {
    logger::log_format(log, logger::level_t::error, "query netbar agent info failed.");
    outbound::log_cause(log, logger::level_t::error, request, outbound::cause_of(answer));
    return "main";
  }
  if (answer.status != 200) {
    logger::log_format(log, logger::level_t::error, "query netbar agent info failed:%u.",
                       static_cast<unsigned>(answer.status));
    return "main";
  }
  // A 200 with an empty body still falls back to "main".
  if (answer.body.empty()) {
    logger::log_format(log, logger::level_t::error, "query displayscreen failed.");
    return "main";
  }
  return answer.body;
}

}  // namespace

std::string url_encode(const std::string& bytes) {
  std::string encoded;
  for (const unsigned char byte : bytes) {
    if (kept_in_url(byte)) {
      encoded += static_cast<char>(byte);
    } else {
      char escape[4];
      // Example: a space (0x20) becomes "%20", and UTF-8 "é" becomes "%C3%A9". escape holds three
      // characters and the terminator.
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
  // The screen size is only logged; the width and height in the page come from the arguments.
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
  // With no main page URL, nothing is asked of the server and no page opens.
  if (url.empty()) return;
  // This blocks until the café server answers, fails or is stopped by a quit.
  const std::string display = query_display(log(), app_.m_pAppCore->server_ip(), app_.quit_calls());
  // A quit asked for meanwhile (start-up then ends) opens no page.
  if (app_.quit_calls().requested()) return;
  logger::log_format(log(), logger::level_t::info, "load_main_page displayscreen : %s", display.c_str());
  page["display_to_screen"] = display;
  // The reply text is discarded.
  handler_web_single_page(zorvik::write_compact_json(page));
}

// Scanner input: collecting a burst of characters and classifying the finished code.
#include "app_cashier/scan_capture.h"

#include <regex>

#include <json/json.h>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {
namespace {

constexpr WPARAM carriage_return = 13;

bool matches(const std::string& code, const char* pattern) {
  return std::regex_match(code, std::regex(pattern, std::regex::ECMAScript));
}

// 1 for 25..30 followed by 16 digits, 2 for 10..15 followed by 16, 3 for 62 followed by 17;
// a later match overrides an earlier one.
int pay_code_source(const std::string& code) {
  int source = 0;
  if (matches(code, R"((?:2[5-9]|30)\d{16})")) source = 1;
  if (matches(code, R"(1[0-5]\d{16})")) source = 2;
  if (matches(code, R"(62\d{17})")) source = 3;
  return source;
}

}  // namespace

std::optional<std::string> scan_capture_t::on_char(WPARAM character, DWORD now) {
  // Unsigned 32-bit difference: a tick that wrapped around still gives the real gap.
  if (static_cast<DWORD>(now - m_dwLastCharTick) > scan_max_gap_ms) {
    m_strScan.clear();
    m_dwLastCharTick = 0;
  }
  if (character == carriage_return) {
    std::string code = std::move(m_strScan);
    m_strScan.clear();
    m_dwLastCharTick = 0;
    return code;
  }
  m_strScan.push_back(static_cast<char>(character & 0xFF));
  m_dwLastCharTick = now;
  return std::nullopt;
}

std::vector<scan_push_t> classify_scan_code(const std::string& code, const std::string& tiktok_domain) {
  std::vector<scan_push_t> pushes;
  if (matches(code, R"(\d{13}|\d{18}|\d{19})")) {
    if (code.size() == 13) {
      pushes.push_back({"scan", code, std::nullopt});
      pushes.push_back({"meituan", code, std::nullopt});
    } else {
      pushes.push_back({"paycode", code, pay_code_source(code)});
    }
  } else if (!tiktok_domain.empty() && code.find(tiktok_domain) != std::string::npos) {
    pushes.push_back({"tiktok", code, std::nullopt});
  } else if (matches(code, R"(\d{10})")) {
    pushes.push_back({"meituan", code, std::nullopt});
  }
  if (matches(code, R"(zorvikcode=[a-zA-Z0-9]{6,})")) {
    pushes.push_back({"zorvikcode", code.substr(code.rfind('=') + 1), std::nullopt});
  }
  return pushes;
}

std::string scan_push_json(const scan_push_t& push) {
  Json::Value data(Json::objectValue);
  data["type"] = push.type;
  data["code"] = push.code;
  if (push.source) data["source"] = *push.source;
  return write_compact_json(data);
}

std::string scan_push_log_line(const scan_push_t& push) {
  const char* kind = "pay";
  if (push.type == "scan" || push.type == "tiktok" || push.type == "meituan") kind = push.type.c_str();
  return std::string("notify ") + kind + " code " + logger::masked(push.code) + ".";
}

}  // namespace zorvik

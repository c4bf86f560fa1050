// Scanner input: collecting a burst of characters and classifying the finished code.
#include "app_cashier/scan_capture.h"

#include <algorithm>
#include <string_view>

#include <json/json.h>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/page_api/common/api_reply.h"

namespace zorvik {
namespace {

constexpr WPARAM carriage_return = 13;

constexpr std::string_view zorvik_code_prefix = "zorvikcode=";
constexpr std::size_t zorvik_code_min_length = 6;

// Codes are checked in one pass each: the scanner (or whatever types like one) sets their length.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool digits_of_length(std::string_view code, std::size_t length) { return code.size() == length && all_digits(code); }

bool is_ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "zorvikcode=" followed by 6 or more ASCII letters and digits, and nothing else.
bool is_zorvik_code(std::string_view code) {
  if (!code.starts_with(zorvik_code_prefix)) return false;
  const std::string_view value = code.substr(zorvik_code_prefix.size());
  return value.size() >= zorvik_code_min_length && std::all_of(value.begin(), value.end(), is_ascii_alphanumeric);
}

// Of 18 or 19 digits: 1 for 25..30 followed by 16 digits, 2 for 10..15 followed by 16, 3 for 62
// followed by 17; else 0.
int pay_code_source(const std::string& code) {
  const int prefix = (code[0] - '0') * 10 + (code[1] - '0');
  if (code.size() == 18 && prefix >= 25 && prefix <= 30) return 1;
  if (code.size() == 18 && prefix >= 10 && prefix <= 15) return 2;
  if (code.size() == 19 && prefix == 62) return 3;
  return 0;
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
  if (digits_of_length(code, 13) || digits_of_length(code, 18) || digits_of_length(code, 19)) {
    if (code.size() == 13) {
      pushes.push_back({"scan", code, std::nullopt});
      pushes.push_back({"meituan", code, std::nullopt});
    } else {
      pushes.push_back({"paycode", code, pay_code_source(code)});
    }
  } else if (!tiktok_domain.empty() && code.find(tiktok_domain) != std::string::npos) {
    pushes.push_back({"tiktok", code, std::nullopt});
  } else if (digits_of_length(code, 10)) {
    pushes.push_back({"meituan", code, std::nullopt});
  }
  if (is_zorvik_code(code)) {
    pushes.push_back({"zorvikcode", code.substr(zorvik_code_prefix.size()), std::nullopt});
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

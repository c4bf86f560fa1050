#pragma once
// Keyboard-wedge input: a barcode or payment-code scanner types a code as a fast burst of
// characters ended by Enter. The characters that come within 200 ms of each other are collected;
// at the Enter the collected code is classified into the pushes its page gets.
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace zorvik {

// The longest gap between two characters of one code.
constexpr DWORD scan_max_gap_ms = 200;

class scan_capture_t {
 public:
  // A character that arrived at tick `now`; the collected code when it is the Enter (13).
  // A gap of more than 200 ms since the previous character starts over.
  std::optional<std::string> on_char(WPARAM character, DWORD now);
  // The characters collected so far.
  const std::string& collected() const { return m_strScan; }

 private:
  DWORD m_dwLastCharTick = 0;
  std::string m_strScan;
};

// One push to the page: "scan", "meituan", "paycode" (with its source), "tiktok", "zorvikcode".
struct scan_push_t {
  std::string type;
  std::string code;
  // For "paycode" only: 1, 2 or 3 by the code's leading digits, 0 for any other code.
  std::optional<int> source;
};

// The pushes a finished code gives, in order; none for a code that matches no pattern. A code
// holding tiktok_domain is a tiktok voucher; an empty domain marks none.
std::vector<scan_push_t> classify_scan_code(const std::string& code, const std::string& tiktok_domain);

// The push as the page receives it: compact JSON, members code, source, type.
std::string scan_push_json(const scan_push_t& push);

// The log line of a push, the code masked: "notify scan code <masked>." and so on.
std::string scan_push_log_line(const scan_push_t& push);

}  // namespace zorvik

// Scanner input: which characters make one code, and which pushes a finished code gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_cashier/scan_capture.h"
#include "tests/support/small_stack.h"

namespace {

using zorvik::classify_scan_code;
using zorvik::scan_capture_t;
using zorvik::scan_push_t;

// The voucher domain handed to every classification below; the tiktok cases expect a code
// containing it to be pushed as a voucher.
constexpr char tiktok_domain[] = "douyin.com";

// type:code[:source] per push, in order.
std::vector<std::string> described(const std::vector<scan_push_t>& pushes) {
  std::vector<std::string> texts;
  for (const auto& push : pushes) {
    // The source is appended only when the push carries one, so a scan reads "scan:6901234567892"
    // while a pay code reads "paycode:281234567890123456:1".
    texts.push_back(push.type + ":" + push.code + (push.source ? ":" + std::to_string(*push.source) : ""));
  }
  return texts;
}

// An empty pushes list means the code is expected to be ignored.
struct classification_case {
  const char* name;
  std::string code;
  std::vector<std::string> pushes;
};

// The cases pin the rules. Thirteen digits push scan and then meituan. An 18-digit source depends
// on the first two digits: 25, 28 or 30 give 1, 13 or 10 give 2, and others give 0. Nineteen
// digits give 3 only from 62. A zorvikcode needs six plain characters right at the start.
TEST(scan_classification, each_kind_of_code_gives_its_pushes) {
  const std::vector<classification_case> cases = {
      {"13 digits: scan, then meituan", "6901234567892", {"scan:6901234567892", "meituan:6901234567892"}},
      {"18 digits from 25", "251234567890123456", {"paycode:251234567890123456:1"}},
      {"18 digits from 28", "281234567890123456", {"paycode:281234567890123456:1"}},
      {"18 digits from 30", "301234567890123456", {"paycode:301234567890123456:1"}},
      {"18 digits from 13", "131234567890123456", {"paycode:131234567890123456:2"}},
      {"18 digits from 10", "101234567890123456", {"paycode:101234567890123456:2"}},
      {"18 digits from 16", "161234567890123456", {"paycode:161234567890123456:0"}},
      {"18 digits from 40", "401234567890123456", {"paycode:401234567890123456:0"}},
      {"19 digits from 62", "6212345678901234567", {"paycode:6212345678901234567:3"}},
      {"19 digits not from 62", "2812345678901234567", {"paycode:2812345678901234567:0"}},
      {"10 digits", "1234567890", {"meituan:1234567890"}},
      {"zorvikcode with 6 characters", "zorvikcode=aB3xY9", {"zorvikcode:aB3xY9"}},
      {"zorvikcode with 5 characters", "zorvikcode=aB3xY", {}},
      {"zorvikcode with a sign", "zorvikcode=aB3xY9!", {}},
      {"zorvikcode after other text", "xzorvikcode=aB3xY9", {}},
      {"12 digits", "123456789012", {}},
      {"14 digits", "12345678901234", {}},
      {"17 digits", "12345678901234567", {}},
      {"digits with a letter", "690123456789X", {}},
      {"a tiktok voucher", "https://v.douyin.com/AbC12/", {"tiktok:https://v.douyin.com/AbC12/"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described(classify_scan_code(c.code, tiktok_domain)), c.pushes) << c.name;
  }
}

// Whatever types like a scanner sets a code's length: a long one is classified on a thread with a
// small stack.
TEST(scan_classification, long_codes_are_classified_on_a_small_stack) {
  // At 200,000 characters, a classification whose stack use grows with the code's length would
  // overflow the small stack, so passing shows the work does not recurse per character.
  const std::string long_value(200'000, 'a');
  const std::string long_voucher = "https://v.douyin.com/" + long_value;
  const std::vector<classification_case> cases = {
      {"a long zorvikcode", "zorvikcode=" + long_value, {"zorvikcode:" + long_value}},
      {"long digits", std::string(200'000, '7'), {}},
      {"a long voucher", long_voucher, {"tiktok:" + long_voucher}},
  };
  test_support::run_on_small_stack([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(described(classify_scan_code(c.code, tiktok_domain)), c.pushes) << c.name;
    }
  });
}

// With an empty domain no text counts as a voucher, yet the digit rules still apply.
TEST(scan_classification, an_empty_voucher_domain_marks_no_code_as_tiktok) {
  EXPECT_TRUE(classify_scan_code("anything at all", "").empty());
  EXPECT_EQ(described(classify_scan_code("1234567890", "")), std::vector<std::string>{"meituan:1234567890"});
}

// Members come out sorted by key (code, source, type), and source is left out entirely when unset.
TEST(scan_classification, the_page_gets_compact_json_with_members_in_key_order) {
  EXPECT_EQ(zorvik::scan_push_json({"paycode", "281234567890123456", 1}),
            R"({"code":"281234567890123456","source":1,"type":"paycode"})");
  EXPECT_EQ(zorvik::scan_push_json({"scan", "6901234567892", std::nullopt}), R"({"code":"6901234567892","type":"scan"})");
  // Quotes and backslashes are JSON-escaped here; the push escapes the text for the script.
  EXPECT_EQ(zorvik::scan_push_json({"tiktok", R"(a"b\c)", std::nullopt}), R"({"code":"a\"b\\c","type":"tiktok"})");
}

// Both paycode and zorvikcode are logged as "pay code". Each line gives the full length and only
// the last four characters, e.g. "aB3xY9" gives 6 chars ...3xY9.
TEST(scan_classification, log_lines_name_the_kind_and_mask_the_code) {
  const struct {
    scan_push_t push;
    std::string line;
  } cases[] = {
      {{"scan", "6901234567892", std::nullopt}, "notify scan code 13 chars ...7892."},
      {{"meituan", "1234567890", std::nullopt}, "notify meituan code 10 chars ...7890."},
      {{"paycode", "281234567890123456", 1}, "notify pay code 18 chars ...3456."},
      {{"zorvikcode", "aB3xY9", std::nullopt}, "notify pay code 6 chars ...3xY9."},
      {{"tiktok", "https://v.douyin.com/AbC12/", std::nullopt}, "notify tiktok code 27 chars ...C12/."},
  };
  for (const auto& c : cases) EXPECT_EQ(zorvik::scan_push_log_line(c.push), c.line) << c.push.type;
}

// Characters typed at the given ticks, then Enter at the last tick.
struct burst_case {
  const char* name;
  std::vector<DWORD> char_ticks;
  DWORD enter_tick;
  // What the Enter should return; empty when the burst did not survive up to the Enter.
  std::string finished;
};

// A gap of at most 200 ms keeps collecting, while 201 ms starts afresh. A late inner gap therefore
// drops "a" and leaves "bc". At the wrap-around, unsigned subtraction gives gaps of 15, 6 and 15
// ms, so "abc" survives.
TEST(scan_capture, characters_within_200_ms_of_each_other_make_one_code) {
  const std::vector<burst_case> cases = {
      {"a fast burst", {1000, 1010, 1020}, 1030, "abc"},
      {"gaps of exactly 200 ms", {1000, 1200, 1400}, 1600, "abc"},
      {"an Enter 201 ms late", {1000, 1010, 1020}, 1221, ""},
      {"a gap of 201 ms inside", {1000, 1201, 1211}, 1221, "bc"},
      {"slow typing, 250 ms apart", {1000, 1250, 1500}, 1750, ""},
      {"across the tick's wrap-around", {0xFFFFFFF0u, 0xFFFFFFFFu, 5}, 20, "abc"},
  };
  for (const auto& c : cases) {
    scan_capture_t capture;
    for (std::size_t i = 0; i < c.char_ticks.size(); ++i) {
      // An ordinary character finishes nothing; only the Enter (13) can.
      EXPECT_FALSE(capture.on_char(static_cast<WPARAM>('a' + i), c.char_ticks[i])) << c.name;
    }
    EXPECT_EQ(capture.on_char(13, c.enter_tick), c.finished) << c.name;
    // Whether the Enter finished a code or not, the buffer is emptied.
    EXPECT_EQ(capture.collected(), "") << c.name;
  }
}

// Every character arrives 250 ms after the last, so each one restarts the buffer and only the
// newest remains.
TEST(scan_capture, slow_typing_never_holds_more_than_one_character) {
  scan_capture_t capture;
  for (DWORD tick = 1000; tick < 3000; tick += 250) {
    capture.on_char('7', tick);
    EXPECT_EQ(capture.collected(), "7");
  }
}

TEST(scan_capture, each_character_keeps_its_low_eight_bits) {
  scan_capture_t capture;
  // 0x141 keeps its low byte, 0x41, which is "A".
  capture.on_char(0x141, 1000);  // beyond one byte: 0x41
  capture.on_char('"', 1001);
  capture.on_char('\\', 1002);
  // The quote and the backslash are kept raw here; escaping is left to the JSON writer.
  EXPECT_EQ(capture.on_char(13, 1003), std::string("A\"\\"));
}

}  // namespace

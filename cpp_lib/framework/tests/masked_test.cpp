/*
 * Checks three helpers that shape text for log lines. masked gives a secret's length in characters
 * and at most its last four. clipped cuts a text to logger::clip_size bytes without splitting a
 * UTF-8 character and appends the full byte count. one_line escapes what could break or fake a log
 * line.
 */
#include "cpp_lib/framework/masked.h"

#include <gtest/gtest.h>

namespace {

// Length is counted in UTF-8 characters, not bytes. Texts of four characters or fewer show only
// the count, and longer ones add their last four: "code网吧" is 6 characters (10 bytes) and ends in
// "de网吧".
TEST(masked, shows_the_length_and_the_last_four_characters_of_longer_texts) {
  const struct {
    std::string secret, shown;
  } cases[] = {
      {"", "0 chars ..."},
      {"abcd", "4 chars ..."},
      {"abcde", "5 chars ...bcde"},
      {"SECRET-TICKET-9876", "18 chars ...9876"},
      {"网吧收银", "4 chars ..."},
      {"收银台网吧", "5 chars ...银台网吧"},
      {"code网吧", "6 chars ...de网吧"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::masked(c.secret), c.shown) << c.secret;
}

// The expected texts put clip_size at 4096, so one byte over reads 4097. A three-byte character
// starting at clip_size - 1 would be cut, so it is dropped whole, while one ending exactly at
// clip_size stays. With no character start in reach, the expected text keeps clip_size - 3 bytes.
TEST(clipped, keeps_the_first_4_kib_whole_characters_and_gives_the_length) {
  const std::string at_most(logger::clip_size, 'a');
  const std::string chinese = "网";  // three bytes
  const struct {
    const char* what;
    std::string text, shown;
  } cases[] = {
      {"empty", "", ""},
      {"exactly the size", at_most, at_most},
      {"one byte more", at_most + "b", at_most + " ... (4097 bytes)"},
      {"10 MB", std::string(10'000'000, 'x'), std::string(logger::clip_size, 'x') + " ... (10000000 bytes)"},
      {"a character across the end", std::string(logger::clip_size - 1, 'a') + chinese,
       std::string(logger::clip_size - 1, 'a') + " ... (4098 bytes)"},
      {"a character at the end", std::string(logger::clip_size - 3, 'a') + chinese + "b",
       std::string(logger::clip_size - 3, 'a') + chinese + " ... (4097 bytes)"},
      {"no UTF-8", std::string(logger::clip_size + 1, '\x80'),
       std::string(logger::clip_size - 3, '\x80') + " ... (4097 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::clipped(c.text), c.shown) << c.what;
}

// Newline, carriage return and tab become \n, \r and \t. Other controls, NUL, DEL and each byte of
// a malformed, overlong, surrogate or truncated UTF-8 sequence become upper-case \xHH. A backslash
// is doubled, so an escape already in the input stays distinguishable from an added one.
TEST(one_line, escapes_control_characters_and_backslashes_and_keeps_the_rest) {
  const struct {
    const char* what;
    std::string text, shown;
  } cases[] = {
      {"plain", "1000 abc", "1000 abc"},
      {"a forged line", "1000\n[2026-12-14 09:00:00] [info] bind_staff_ticket(FORGED)",
       "1000\\n[2026-12-14 09:00:00] [info] bind_staff_ticket(FORGED)"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other controls", std::string("\x01\x1b[2J\x7f", 6), "\\x01\\x1B[2J\\x7F"},
      {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"a backslash", "a\\nb", "a\\\\nb"},
      {"UTF-8", "网吧", "网吧"},
      {"bytes of no UTF-8 character", "1000\xff\xfe", "1000\\xFF\\xFE"},
      {"a cut character between whole ones", "网\xe5\x90 吧", "网\\xE5\\x90 吧"},
      {"a lone continuation byte", "\x80网", "\\x80网"},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"four bytes", "\xf0\x9f\x98\x80\xf0\x9f", "\xf0\x9f\x98\x80\\xF0\\x9F"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::one_line(c.text), c.shown) << c.what;
}

}  // namespace

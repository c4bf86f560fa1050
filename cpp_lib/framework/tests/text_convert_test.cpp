/*
 * Tests the free text conversions between UTF-8, code page 936 and wide text, covering round
 * trips, malformed input that must give empty text, and use from many threads at once. They also
 * cover the newline-stripping replace-all, whose search resumes after each replacement.
 */
#include "cpp_lib/framework/text_convert.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cpp_lib/framework/sys_util_config.h"

namespace {

TEST(text_convert, Utf8ToWide) {
  EXPECT_EQ(utf8_to_wstring("\xe6\x94\xb6\xe9\x93\xb6\xe5\x8f\xb0"), L"收银台");
  // The expectation is a single wide character, which holds only where wchar_t is 32 bits wide.
  EXPECT_EQ(utf8_to_wstring("\xF0\x9F\x98\x80"), L"\U0001F600");
  EXPECT_EQ(utf8_to_wstring(""), L"");
  // The length is given explicitly, so the embedded NUL survives in both texts.
  EXPECT_EQ(utf8_to_wstring(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  // This is the highest valid code point, which must still convert.
  EXPECT_EQ(utf8_to_wstring("\xF4\x8F\xBF\xBF"), L"\U0010FFFF");
}

TEST(text_convert, InvalidUtf8GivesEmptyText) {
  // Each input breaks UTF-8 in its own way: a stray byte, a cut sequence, or a form the encoding
  // forbids. Each must give empty text rather than a partial result.
  for (std::string bad : {"ab\xFF", "\xC3", "\xED\xA0\x80" /* encoded surrogate */, "\xC0\xAF",
                          "\xF4\x90\x80\x80" /* U+110000 */, "\xF8\x88\x80\x80\x80" /* 5-byte form */,
                          "\xFC\x84\x80\x80\x80\x80" /* 6-byte form */}) {
    EXPECT_EQ(utf8_to_wstring(bad), L"") << bad;
  }
}

TEST(text_convert, WideToUtf8) {
  EXPECT_EQ(wstring_to_utf8(L"未找到browser"), "\xe6\x9c\xaa\xe6\x89\xbe\xe5\x88\xb0" "browser");
  EXPECT_EQ(wstring_to_utf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(wstring_to_utf8(L""), "");
}

TEST(text_convert, LoneSurrogateOrOutOfRangeGivesEmptyText) {
  // 0xD83D is a high surrogate with no partner, and 0x110000 lies beyond the Unicode range.
  EXPECT_EQ(wstring_to_utf8(std::wstring(L"a") + static_cast<wchar_t>(0xD83D)), "");
  EXPECT_EQ(wstring_to_utf8(std::wstring(L"a") + static_cast<wchar_t>(0x110000)), "");
}

TEST(text_convert, Cp936RoundTrip) {
  const std::string gbk = "\xce\xb4\xd5\xd2\xb5\xbd" "browser";
  EXPECT_EQ(cp936_to_wstring(gbk), L"未找到browser");
  EXPECT_EQ(sys_util::wstring_to_cp936(L"未找到browser"), gbk);
  EXPECT_EQ(cp936_to_wstring(""), L"");
  // An invalid byte at the end still empties the whole result.
  EXPECT_EQ(cp936_to_wstring("ab\xFF"), L"");
  EXPECT_EQ(cp936_to_wstring("\xce"), L"");  // cut inside a character
}

TEST(text_convert, ConversionsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Eight threads each make 500 round trips in both encodings. Any mismatch is counted in an
  // atomic so the check runs once, after the joins.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (cp936_to_wstring(sys_util::wstring_to_cp936(L"收银台")) != L"收银台") ++failures;
        if (utf8_to_wstring(wstring_to_utf8(L"收银台")) != L"收银台") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

struct strip_case {
  std::string text, from, to, expected;
};

TEST(text_convert, StripNewlinesReplaceAll) {
  // Worked case: "aaa" with "a"→"aa" gives "aaaaaa", because each search resumes behind the
  // inserted "aa".
  const strip_case cases[] = {
      {"a\nb", "zz", "y", "ab"},
      {"\\\"", "\\\"", "\\\\\"", "\\\\\""},  // one replacement, not repeated
      {"x\\\"y\\\"", "\\\"", "\\\\\"", "x\\\\\"y\\\\\""},
      {"a\r\nb", "q", "r", "a\rb"},  // CR stays
      {"aaa", "a", "aa", "aaaaaa"},
      {"abab", "ab", "", ""},
      {"", "a", "b", ""},
  };
  // Each case is taken by copy, so the in-place change leaves the array untouched.
  for (auto c : cases) {
    std::string& result = strip_newlines_replace_all(c.text, c.from, c.to);
    // The function must return the very string it changed, not a copy.
    EXPECT_EQ(&result, &c.text);
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

}  // namespace

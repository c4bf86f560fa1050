/*
 * Checks that split_command_line follows the Windows rules for blanks, quotes and backslashes, and
 * that make_command_line quotes any argument list so splitting returns it unchanged.
 */
#include <gtest/gtest.h>

#include "platform/win/core/process.h"

namespace {

using args = std::vector<std::string>;

struct split_case {
  const char* line;
  args expected;
};

TEST(CommandLine, SplitsByWindowsRules) {
  // Backslashes are literal except before a quote: two before one give a single backslash and the
  // quote still toggles quoting, three give one backslash and a literal quote; two quotes inside
  // quotes give one, and an unclosed quote runs to the end.
  const split_case cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {R"("C:\Program Files\a.exe" x y)", {R"(C:\Program Files\a.exe)", "x", "y"}},
      {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
      {"prog  a\t b  ", {"prog", "a", "b"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog "a b"c)", {"prog", "a bc"}},
      {R"(prog "")", {"prog", ""}},
      {R"(prog "" "")", {"prog", "", ""}},
      {R"(prog a "" b)", {"prog", "a", "", "b"}},
      {R"(prog "abc)", {"prog", "abc"}},
      {R"(prog a\\b)", {"prog", R"(a\\b)"}},
      {R"(prog a\)", {"prog", R"(a\)"}},
      {R"(prog a\"b)", {"prog", R"(a"b)"}},
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {R"(prog "a\"b")", {"prog", R"(a"b)"}},
      {R"(prog "a""b")", {"prog", R"(a"b)"}},
      {R"(prog "C:\dir\\" x)", {"prog", R"(C:\dir\)", "x"}},
      {"prog \xe4\xb8\xad \"\xe6\x96\x87 x\"", {"prog", "\xe4\xb8\xad", "\xe6\x96\x87 x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(win::split_command_line(c.line), c.expected) << c.line;
}

TEST(CommandLine, MadeLineSplitsBackIntoTheSameArguments) {
  const args cases[] = {
      {"/usr/bin/prog"},
      {"/opt/a b/prog", "plain", "with blank", ""},
      {"prog", R"(quote"inside)", R"(trailing\)", R"(trail two\\)", R"(mid\"quote)"},
      {"prog", "\t", R"(\\server\share\)", R"("")"},
  };
  // The round trip covers blanks, empty arguments, embedded quotes and trailing backslashes, each
  // of which would split differently if written unquoted.
  for (const auto& argv : cases) EXPECT_EQ(win::split_command_line(win::make_command_line(argv)), argv);
}

}  // namespace

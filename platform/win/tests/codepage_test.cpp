/*
 * Checks wide_to_multibyte: text holding any character that code page 936 lacks yields nullopt
 * rather than a shortened string, while UTF-8 still encodes such characters.
 */
#include "platform/win/core/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, TextWithoutACodePage936FormIsRefusedNotShortened) {
  const std::wstring texts[] = {
      L"a\U0001F600b",                  // emoji
      L"a\U000E0001b",                  // language tag
      L"\U0001F3F4\U000E0067\U000E007F",  // flag sequence: tags and cancel tag
      L"x\U000E0020",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(win::wide_to_multibyte(win::code_page::cp936, text), std::nullopt)
        << "case " << &text - texts;
  }
}

TEST(CodePage, TagCharactersStillHaveAUtf8Form) {
  EXPECT_EQ(win::wide_to_multibyte(win::code_page::utf8, L"a\U000E0001"), "a\xF3\xA0\x80\x81");
  // One such character after convertible text makes the whole result nullopt.
  EXPECT_EQ(win::wide_to_multibyte(win::code_page::cp936, L"收银\U000E007E"), std::nullopt);
  EXPECT_EQ(win::wide_to_multibyte(win::code_page::cp936, L"收银"), "\xca\xd5\xd2\xf8");
}

}  // namespace

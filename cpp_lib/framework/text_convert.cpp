/*
 * Wraps the platform code-page conversions for UTF-8 and code page 936, turning any failed
 * conversion into empty text. It also adds a newline-stripping replace-all and a byte-wise
 * comparison that ignores case.
 */
#include "cpp_lib/framework/text_convert.h"

#include <algorithm>
#include <cctype>

#include "platform/win/core/codepage.h"

std::wstring utf8_to_wstring(const std::string& text) {
  return win::multibyte_to_wide(win::code_page::utf8, text).value_or(std::wstring());
}

std::string wstring_to_utf8(const std::wstring& text) {
  return win::wide_to_multibyte(win::code_page::utf8, text).value_or(std::string());
}

std::wstring cp936_to_wstring(const std::string& text) {
  return win::multibyte_to_wide(win::code_page::cp936, text).value_or(std::wstring());
}

// Line feeds are erased first, so `from` is matched only against text without them.
std::string& strip_newlines_replace_all(std::string& text, const std::string& from, const std::string& to) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    // Skipping past `to` keeps inserted text out of the next search. For example, "aaa" with
    // "a"→"aa" ends as "aaaaaa" instead of looping forever.
    pos += to.size();
    if (pos >= text.size()) break;
  }
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Taking unsigned char keeps each tolower argument in range for bytes above 0x7F. The
  // four-iterator equal returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

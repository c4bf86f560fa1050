#pragma once
// Conversions between UTF-8, wide text and code page 936, the reply-escaping helper and a
// comparison of ASCII text. Every conversion gives the empty text when the input is invalid anywhere.
#include <string>
#include <string_view>

std::wstring utf8_to_wstring(const std::string& text);
std::string wstring_to_utf8(const std::wstring& text);
std::wstring cp936_to_wstring(const std::string& text);

// Removes every line feed from `text`, then replaces each occurrence of `from` (not empty) by
// `to`, resuming the search behind each replacement. Returns `text`.
std::string& strip_newlines_replace_all(std::string& text, const std::string& from, const std::string& to);

// Whether `a` and `b` are the same text when ASCII letters are compared without their case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

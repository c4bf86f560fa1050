#pragma once
// Conversions between wide text (UTF-32 here) and the narrow code pages the programs meet:
// UTF-8 and code page 936 (GBK, the Chinese Windows ANSI code page). Done by iconv; each call
// uses its own converter, so any thread may call at any time.
#include <optional>
#include <string>
#include <string_view>

namespace win {

enum class code_page { utf8, cp936 };

// The wide text of `bytes`, or nullopt when any byte sequence is invalid in `page`.
std::optional<std::wstring> multibyte_to_wide(code_page page, std::string_view bytes);

// The bytes of `text` in `page`, or nullopt when any character cannot be represented
// (including surrogate code points and values above U+10FFFF).
std::optional<std::string> wide_to_multibyte(code_page page, std::wstring_view text);

}  // namespace win

#pragma once
// Names that compare without case (window classes, titles, registered messages).
#include <cwctype>
#include <string>
#include <string_view>

namespace win::detail {

inline std::wstring lower_case(std::wstring_view text) {
  std::wstring result(text);
  for (auto& c : result) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return result;
}

}  // namespace win::detail

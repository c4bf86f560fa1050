#include "cpp_lib/framework/safe_path.h"

#include <algorithm>

namespace sys_util {

bool safe_component(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'/' || c < 0x20 || c == 0x7f; });
}

}  // namespace sys_util

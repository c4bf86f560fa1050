/*
 * Checks names and relative paths taken from outside text before they are used inside a folder:
 * safe_component vets a single name, and confined_join resolves a joined path and accepts it only
 * when it lands strictly below the base.
 */
#include "cpp_lib/framework/safe_path.h"

#include <algorithm>
#include <system_error>

namespace sys_util {

bool safe_component(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'/' || c < 0x20 || c == 0x7f; });
}

std::optional<std::filesystem::path> confined_join(const std::filesystem::path& base, const std::filesystem::path& relative) {
  if (relative.native().find('\0') != std::string::npos || relative.is_absolute()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path root = std::filesystem::weakly_canonical(base, error);
  if (error) return std::nullopt;
  const std::filesystem::path joined = std::filesystem::weakly_canonical(root / relative, error);
  if (error) return std::nullopt;
  const std::filesystem::path inside = joined.lexically_relative(root);
  // The relative form is empty when none exists, "." when the result is the base itself, and
  // starts with ".." when it climbs out (e.g. "a/../.." gives ".."); all three are refused.
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return joined;
}

}  // namespace sys_util

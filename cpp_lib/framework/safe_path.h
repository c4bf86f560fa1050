#pragma once
// Names from outside text used as one folder or file name.
#include <filesystem>
#include <optional>
#include <string>

namespace sys_util {

// True when `name` can be one path component as it stands: not empty, not "." or "..", and
// without "/", NUL or control characters. A "\" is an ordinary character, never a separator.
bool safe_component(const std::wstring& name);

// `base` joined with `relative`, symbolic links resolved, when the result lies inside `base`
// (`base` itself excluded); nullopt for an absolute `relative`, a way out of `base` or a base
// that does not exist.
std::optional<std::filesystem::path> confined_join(const std::filesystem::path& base,
                                                   const std::filesystem::path& relative);

}  // namespace sys_util

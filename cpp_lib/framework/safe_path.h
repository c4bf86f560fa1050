#pragma once
// Names and relative paths from outside text used inside a given folder.
#include <filesystem>
#include <optional>
#include <string>

namespace sys_util {

// True when `name` can be one path component as it stands: not empty, not "." or "..", and
// without "/", NUL or control characters. A "\" is an ordinary character, never a separator.
bool safe_component(const std::wstring& name);

// `base` joined with the relative path `rel` when the result, with "." and ".." resolved and
// existing symbolic links followed, stays strictly inside `base`; nullopt for an absolute `rel`,
// one holding NUL, or one that leaves `base`.
std::optional<std::filesystem::path> confined_join(const std::filesystem::path& base, const std::filesystem::path& rel);

}  // namespace sys_util

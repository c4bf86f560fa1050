#pragma once
// Names from outside text used as one folder or file name.
#include <string>

namespace sys_util {

// True when `name` can be one path component as it stands: not empty, not "." or "..", and
// without "/", NUL or control characters. A "\" is an ordinary character, never a separator.
bool safe_component(const std::wstring& name);

}  // namespace sys_util

#pragma once
// Where a named kernel object lives: the one place that turns a Windows object name into the
// POSIX shared-memory name every process of the suite (and the plug-in) uses for it.

#include <string>
#include <string_view>

namespace win {

enum class object_kind { mapping, mutex, event };

// "Global\" names are machine-wide; "Local\" and unprefixed names belong to the calling user's
// session (its user id). Characters other than ASCII letters, digits, '_' and '-' are encoded.
// Empty when the name is empty or too long for the system.
std::string shared_object_name(std::wstring_view windows_name, object_kind kind);

// True when the object of that name is machine-wide (visible to every user).
bool is_machine_wide_name(std::wstring_view windows_name);

}  // namespace win

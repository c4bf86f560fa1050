#pragma once
// Where a named kernel object lives: the one place that turns a Windows object name into the
// file every process of the suite (and the plug-in) uses for it.

#include <string>
#include <string_view>

namespace win {

enum class object_kind { mapping, mutex, event };

struct object_path {
  std::string path;  // empty when there is none
  int error = 0;     // errno value when there is none
};

// "Global\" names are machine-wide: "/dev/shm/zorvik.global.<kind>.<name>", shared by every
// user. "Local\" and unprefixed names belong to the calling user: "<kind>.<name>" in the
// "objects" folder of the user's session folder (session.h, made 0700), where no other user
// can create a name first. Characters other than ASCII letters, digits, '_' and '-' are encoded.
// No path for an empty name (EINVAL), one too long for the system (ENAMETOOLONG), or a user
// without a session folder of its own (EACCES).
object_path shared_object_path(std::wstring_view windows_name, object_kind kind);

// True when the object of that name is machine-wide (visible to every user).
bool is_machine_wide_name(std::wstring_view windows_name);

}  // namespace win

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

// "Local\" and unprefixed names belong to the calling user: "<kind>.<name>" in the "objects"
// folder of the user's session folder (session.h, made 0700), where no other user can create a
// name first. "Global\" names are machine-wide: "global.<kind>.<name>" in the folder of this
// user's machine-wide objects (below). Characters other than ASCII letters, digits, '_' and '-'
// are encoded. No path for an empty name (EINVAL), one too long for the system (ENAMETOOLONG),
// or a user without a folder of its own for it (EACCES).
object_path shared_object_path(std::wstring_view windows_name, object_kind kind);

// Where this user's machine-wide objects live: root's in "/run/zorvik" (made 0700, used only
// while it is root's and open to no other account), any other user's beside its per-user ones.
// No other account can make, open, link or lock a file in either: as an administrator's objects
// on Windows by default, root's are root's alone, and another account's are never root's.
// Empty when there is none.
std::string machine_wide_objects_folder();

}  // namespace win

#include "platform/win/core/object_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/win/core/private_files.h"
#include "platform/win/core/session.h"

namespace win {
namespace {

constexpr std::wstring_view global_prefix = L"Global\\";
constexpr std::wstring_view local_prefix = L"Local\\";
// Root's machine-wide objects: in /run only root can make a name.
constexpr const char* roots_objects_folder = "/run/zorvik";
// Room left for the suffix of an object's companion lock (".guard").
constexpr std::size_t longest_name = NAME_MAX - 6;

const char* kind_text(object_kind kind) {
  switch (kind) {
    case object_kind::mapping: return "map";
    case object_kind::mutex: return "mutex";
    case object_kind::event: return "event";
  }
  return "object";
}

bool is_plain(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'-';
}

std::string encoded(std::wstring_view name) {
  std::string text;
  for (wchar_t c : name) {
    if (is_plain(c)) {
      text += static_cast<char>(c);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "%%%06X", static_cast<unsigned>(c));
      text += escape;
    }
  }
  return text;
}

// "<session folder>/objects", made 0700 when missing; empty when the user has no session folder
// or the entry there is not a folder of this user's own.
std::string users_objects_folder() {
  const std::string session = session_directory();
  if (session.empty()) return "";
  const std::string folder = session + "/objects";
  create_private_directories(folder);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return "";
  return folder;
}

// Root's folder, made 0700 when missing; empty unless it is root's and open to no other account.
std::string roots_folder() {
  mkdir(roots_objects_folder, 0700);
  struct stat info {};
  if (lstat(roots_objects_folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & 0077) != 0) {
    return "";
  }
  return roots_objects_folder;
}

}  // namespace

std::string machine_wide_objects_folder() { return geteuid() == 0 ? roots_folder() : users_objects_folder(); }

object_path shared_object_path(std::wstring_view windows_name, object_kind kind) {
  const bool machine_wide = windows_name.starts_with(global_prefix);
  windows_name.remove_prefix(machine_wide                              ? global_prefix.size()
                             : windows_name.starts_with(local_prefix) ? local_prefix.size()
                                                                       : 0);
  if (windows_name.empty()) return {"", EINVAL};
  std::string file = std::string(kind_text(kind)) + "." + encoded(windows_name);
  if (machine_wide) file.insert(0, "global.");
  if (file.size() > longest_name) return {"", ENAMETOOLONG};
  const std::string folder = machine_wide ? machine_wide_objects_folder() : users_objects_folder();
  if (folder.empty()) return {"", EACCES};
  return {folder + "/" + file, 0};
}

}  // namespace win

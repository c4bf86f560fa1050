/*
 * Maps CSIDL folder numbers to XDG places: an environment variable comes first, then the matching
 * user-dirs.dirs entry, then a fixed folder under HOME. SHGetFolderPathW converts the chosen path
 * to UTF-16 into the caller's buffer.
 */
#include "platform/win/core/shell_folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/win/core/codepage.h"

namespace {

// An unset variable reads as empty, so callers treat an empty variable as unset.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An XDG base folder: the variable when set, else `fallback` under the home folder.
std::string base_folder(const char* variable, const std::string& home, const std::string& fallback) {
  const std::string value = env_text(variable);
  if (!value.empty()) return value;
  return home.empty() ? "" : home + "/" + fallback;
}

// The user-dirs.dirs setting KEY="$HOME/..." or "/...", else `fallback` under the home folder.
std::string user_dir(const std::string& home, const std::string& key_name, const std::string& fallback) {
  std::ifstream dirs(base_folder("XDG_CONFIG_HOME", home, ".config") + "/user-dirs.dirs");
  const std::string key = key_name + "=\"";
  for (std::string line; std::getline(dirs, line);) {
    // Only lines of the form KEY="..." count. With HOME unset, a $HOME value is skipped, and a
    // value that is not absolute falls through to later lines and then to the fallback. For
    // example, XDG_DESKTOP_DIR="$HOME/Desk" with HOME=/home/u gives /home/u/Desk.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    }
    if (!value.empty() && value[0] == '/') return value;
  }
  return home.empty() ? "" : home + "/" + fallback;
}

std::string special_folder(int which, const std::string& home) {
  switch (which) {
    case CSIDL_DESKTOP:
      return user_dir(home, "XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PERSONAL: {
      const std::string documents = env_text("XDG_DOCUMENTS_DIR");
      return documents.empty() ? user_dir(home, "XDG_DOCUMENTS_DIR", "Documents") : documents;
    }
    case CSIDL_APPDATA:
      return base_folder("XDG_CONFIG_HOME", home, ".config");
    case CSIDL_LOCAL_APPDATA:
      return base_folder("XDG_DATA_HOME", home, ".local/share");
    default:
      return "";
  }
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, void*, DWORD, wchar_t* path) {
  if (!path) return E_FAIL;
  // The low byte picks the folder, so flag bits drop out: 0x801a (CSIDL_APPDATA with
  // CSIDL_FLAG_CREATE) looks up 0x1a.
  const std::string place = special_folder(folder & 0xFF, env_text("HOME"));
  if (place.empty()) return E_FAIL;
  if (folder & CSIDL_FLAG_CREATE) {
    std::error_code error;
    // A failed creation is not reported; the path is still returned.
    std::filesystem::create_directories(place, error);
  }
  const auto wide = win::multibyte_to_wide(win::code_page::utf8, place);
  // The length must stay below MAX_PATH so that the terminator fits: 259 characters is the most
  // written.
  if (!wide || wide->size() >= static_cast<size_t>(MAX_PATH)) return E_FAIL;
  wide->copy(path, wide->size());
  path[wide->size()] = L'\0';
  return S_OK;
}

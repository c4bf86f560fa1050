/*
 * Answers SHGetFolderPathW for the documents and desktop folders only, taken from the environment
 * and the XDG user-dirs file under HOME. The low byte of `folder` picks the folder, and the higher
 * bits can ask for it to be created; the path is copied out as a wide string.
 */
#include "platform/win/shell_folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/win/codepage.h"

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string documents_folder(const std::string& home) {
  const std::string documents = env_text("XDG_DOCUMENTS_DIR");
  if (!documents.empty()) return documents;
  return home.empty() ? "" : home + "/Documents";
}

// The user-dirs.dirs setting XDG_DESKTOP_DIR="$HOME/..." or "/...", else ~/Desktop.
std::string desktop_folder(const std::string& home) {
  const std::string config = env_text("XDG_CONFIG_HOME");
  std::ifstream dirs((config.empty() ? home + "/.config" : config) + "/user-dirs.dirs");
  const std::string key = "XDG_DESKTOP_DIR=\"";
  for (std::string line; std::getline(dirs, line);) {
    // A line must start with the key and end with a closing quote that is not the opening one:
    // XDG_DESKTOP_DIR="$HOME/Bureau" gives home + "/Bureau".
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    }
    // Relative values are passed over, so a later line or the ~/Desktop fallback can still answer.
    if (!value.empty() && value[0] == '/') return value;
  }
  return home.empty() ? "" : home + "/Desktop";
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, void*, DWORD, wchar_t* path) {
  const int which = folder & 0xFF;
  if ((which != CSIDL_PERSONAL && which != CSIDL_DESKTOP) || !path) return E_FAIL;
  const std::string home = env_text("HOME");
  const std::string place = which == CSIDL_DESKTOP ? desktop_folder(home) : documents_folder(home);
  if (place.empty()) return E_FAIL;
  if (folder & CSIDL_FLAG_CREATE) {
    std::error_code error;
    // A failure to create the folder is ignored; the path is still returned.
    std::filesystem::create_directories(place, error);
  }
  const auto wide = win::multibyte_to_wide(win::code_page::utf8, place);
  // The path and its terminator must fit in MAX_PATH characters.
  if (!wide || wide->size() >= static_cast<size_t>(MAX_PATH)) return E_FAIL;
  wide->copy(path, wide->size());
  path[wide->size()] = L'\0';
  return S_OK;
}

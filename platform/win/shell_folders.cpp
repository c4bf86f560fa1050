#include "platform/win/shell_folders.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win/codepage.h"

HRESULT SHGetFolderPathW(HWND, int folder, void*, DWORD, wchar_t* path) {
  if ((folder & 0xFF) != CSIDL_PERSONAL || !path) return E_FAIL;
  const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
  const char* home = std::getenv("HOME");
  std::string place;
  if (documents && *documents) place = documents;
  else if (home && *home) place = std::string(home) + "/Documents";
  else return E_FAIL;
  if (folder & CSIDL_FLAG_CREATE) {
    std::error_code error;
    std::filesystem::create_directories(place, error);
  }
  const auto wide = win::multibyte_to_wide(win::code_page::utf8, place);
  if (!wide || wide->size() >= static_cast<size_t>(MAX_PATH)) return E_FAIL;
  wide->copy(path, wide->size());
  path[wide->size()] = L'\0';
  return S_OK;
}

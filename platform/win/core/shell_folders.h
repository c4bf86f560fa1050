#pragma once
// Special folders of the user (XDG places on Linux).
#include "platform/win/types.h"

constexpr int CSIDL_DESKTOP = 0x0000;   // the desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop)
constexpr int CSIDL_PERSONAL = 0x0005;  // the Documents folder (XDG_DOCUMENTS_DIR, else user-dirs.dirs, else ~/Documents)
constexpr int CSIDL_APPDATA = 0x001a;        // roaming application data: XDG_CONFIG_HOME, else ~/.config
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;  // local application data: XDG_DATA_HOME, else ~/.local/share
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr int MAX_PATH = 260;

// Writes the folder (no trailing separator, at most MAX_PATH characters with the end
// mark) into path; with CSIDL_FLAG_CREATE the folder is created when missing.
HRESULT SHGetFolderPathW(HWND owner, int folder, void* token, DWORD flags, wchar_t* path);

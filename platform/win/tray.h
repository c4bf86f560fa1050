#pragma once
// Icons in the desktop's notification area (the system tray), one per (window, id). A double
// click on an icon posts its callback message to its window with wParam = the icon's id and
// lParam = WM_LBUTTONDBLCLK; a right click posts lParam = WM_RBUTTONUP. An icon without a
// picture (hIcon null) keeps its place and shows nothing. On the gtk backend an icon is an
// XEmbed tray icon: it is seen only while a tray manager runs. Each time a tray manager takes
// over the tray, the icons are forgotten (as a restarted taskbar forgets them) and the
// registered message "TaskbarCreated" goes to every top-level window of the process, whose
// answer is to add its icon again. Callable from any thread (the work runs on the GUI thread).
#include <optional>
#include <string>

#include "platform/win/types.h"

constexpr DWORD NIM_ADD = 0x00000000;
constexpr DWORD NIM_MODIFY = 0x00000001;
constexpr DWORD NIM_DELETE = 0x00000002;

constexpr UINT NIF_MESSAGE = 0x00000001;
constexpr UINT NIF_ICON = 0x00000002;
constexpr UINT NIF_TIP = 0x00000004;
constexpr UINT NIF_INFO = 0x00000010;  // balloon fields; an empty szInfo shows no balloon

struct NOTIFYICONDATAW {
  DWORD cbSize = 0;  // kept, not checked
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  wchar_t szTip[128] = {};
  wchar_t szInfo[256] = {};
  UINT uTimeout = 0;
  wchar_t szInfoTitle[64] = {};
  DWORD dwInfoFlags = 0;
};

// NIM_ADD fails for a (window, id) that has an icon already or a window that does not exist;
// NIM_MODIFY and NIM_DELETE fail for one without an icon. Only the fields that uFlags names are
// taken. Icons die with their window.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

namespace win {

// An icon as it stands (tests and diagnostics).
struct tray_icon_state {
  HICON icon = nullptr;
  std::wstring tip;
  UINT callback_message = 0;
  bool embedded = false;  // docked in a tray manager (headless: always)
};
std::optional<tray_icon_state> tray_icon(HWND window, UINT id);

// The X window of the icon's tray item, 0 while it is not docked or on the headless backend.
unsigned long tray_icon_x_window(HWND window, UINT id);

// What the user or the tray did, as the tray backends report it (and tests simulate): a click
// on an icon posts its callback message; a new tray manager forgets every icon and sends
// "TaskbarCreated".
void tray_icon_clicked(HWND window, UINT id, UINT mouse_message);
void tray_manager_started();

}  // namespace win

#pragma once
// Windows: a table of HWND handles with class, title, parent and owner, styles, rectangles,
// visibility, z-order, user data and a window procedure each. All windows belong to the GUI
// thread (gui_thread.h); calls that change a window from another thread run on the GUI thread
// and wait for it. The table is plain C++; on the gtk backend a visible window is also shown
// by GTK (gtk_host.h), a hidden one has no GTK window.
//
// Coordinates: a top-level window's position is in screen coordinates, a child's in its
// parent's client coordinates. Windows have no non-client area here: the client rectangle is
// the window rectangle at (0, 0); frames belong to the window manager.
#include <functional>
#include <string>
#include <vector>

#include "platform/win/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Extended styles.
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// lParam of WM_WINDOWPOSCHANGING (the procedure may add SWP_NOMOVE / SWP_NOSIZE to keep the
// position or size) and WM_WINDOWPOSCHANGED.
struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

// lParam of WM_GETMINMAXINFO, sent to a top-level window when it is created and when its size
// changes. It arrives filled with the primary screen's size; what the procedure lowers in
// ptMaxSize or ptMaxTrackSize becomes the largest size the window manager gives the window.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;

// A batch of SetWindowPos calls made in order by EndDeferWindowPos.
struct HDWP__;
using HDWP = HDWP__*;

// Get/SetWindowLong(Ptr)W.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWL_HWNDPARENT = -8;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_ID = -12;

// GetAncestor.
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;

// GetWindow.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// Class styles (kept, not acted on: windows are repainted whole).
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

struct WNDCLASSEXW {
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

// lParam of WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// The executable's module handle for null (a fixed non-null value); null for any other name.
HINSTANCE GetModuleHandleW(LPCWSTR module_name);

// Registers a window class by name (names compare without case). 0 when the name is taken or
// missing.
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// GCL_HCURSOR of the window's class: the cursor every window of the class shows (until
// SetCursor shows another on one of them). Returns the previous value; 0 on failure.
constexpr int GCL_HCURSOR = -12;
DWORD SetClassLongW(HWND window, int index, LONG value);
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value);
DWORD GetClassLongW(HWND window, int index);
ULONG_PTR GetClassLongPtrW(HWND window, int index);

// Creates a window of a registered class; the class's procedure receives WM_CREATE (with a
// CREATESTRUCTW) and a result of -1 there destroys the window again (null returned). A window
// with WS_CHILD needs a parent; a top-level window's "parent" argument is its owner. With
// WS_VISIBLE the window is shown at once. CW_USEDEFAULT positions and sizes count as 0.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// WM_DESTROY goes to the window, then (recursively) its owned windows and children are
// destroyed, then WM_NCDESTROY goes to it and its handle dies. Its timers die with it.
BOOL DestroyWindow(HWND window);

// A window of this process, or of another process of the session.
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);  // visible itself and every ancestor
BOOL IsWindowEnabled(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
// A child's parent; a top-level window's owner (as Windows does).
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND new_parent);
HWND GetAncestor(HWND window, UINT flags);
HWND GetWindow(HWND window, UINT command);
HWND GetTopWindow(HWND parent);  // null parent: the top-level windows

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// A batch for `count` windows (more may be added); null when `count` is negative.
HDWP BeginDeferWindowPos(int count);
// Adds a SetWindowPos of `window` to the batch and returns the batch; null (and the batch is
// dropped) when the batch or the window does not exist.
HDWP DeferWindowPos(HDWP batch, HWND window, HWND insert_after, int x, int y, int width, int height,
                    UINT flags);
// Makes the batch's calls in the order they were added and drops the batch; FALSE when the
// batch does not exist or a window has gone in the meantime.
BOOL EndDeferWindowPos(HDWP batch);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
// Minimised, maximised (to its monitor's work area) and normal windows hear of each change of
// state as WM_SIZE (SIZE_MINIMIZED, SIZE_MAXIMIZED, SIZE_RESTORED); the normal rectangle is kept
// for a restore, and SW_RESTORE brings a window minimised from maximised back to maximised. A
// window shown, and one whose size changed, gets WM_ERASEBKGND with its DC (GetDC): what it draws
// there is its background. Returns whether the window was visible before. A window of another
// process of the session is shown by that process.
BOOL ShowWindow(HWND window, int command);
BOOL GetWindowRect(HWND window, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL BringWindowToTop(HWND window);
BOOL UpdateWindow(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int max_count);
int GetWindowTextLengthW(HWND window);
int GetClassNameW(HWND window, LPWSTR buffer, int max_count);

LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);

BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
// The focus moves with WM_KILLFOCUS to the window losing it (wParam: the one getting it, may be
// null) and WM_SETFOCUS to the one getting it (wParam: the one losing it).
HWND SetFocus(HWND window);
HWND GetFocus();
// Every window belongs to the one GUI thread: there is nothing to attach; TRUE.
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach);

// The desktop: as a parent or owner it means none; its rectangle is the primary screen's.
HWND GetDesktopWindow();
// The shell's desktop window: X11 has none, so null (messages to it are dropped).
HWND GetShellWindow();

// Top-level windows of this process by class and/or title (null: any), topmost in z-order
// first; then, when none matches, those of the other processes of the session (ipc.h).
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// Children of `parent` (null: top-level windows of this process) after `child_after`.
HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);  // this process's top-level windows
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param);
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);

// Default processing: WM_CLOSE destroys; WM_SYSCOMMAND SC_CLOSE closes and SC_MINIMIZE,
// SC_MAXIMIZE, SC_RESTORE show the window so; WM_SETCURSOR (sent before each mouse message while
// no window holds the capture) lets a child's parent choose first, then shows the class's cursor.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam);

namespace win {

// A window procedure that may carry state; replaces the class's procedure for one window.
using window_procedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Installs `procedure` for `window` and returns the one it replaces (callers chain to it);
// empty when the window does not exist.
window_procedure subclass_window(HWND window, window_procedure procedure);

// Every live window of this process (GUI thread or any thread; a snapshot).
std::vector<HWND> all_windows();

// X11 has no desktop window to attach a page to: the top-level window is kept below all others,
// on every workspace, off the taskbar and the pager instead. A window standing in for a child of
// the desktop's icon list takes its place (SetWindowPos, GetWindowRect) in the desktop's
// coordinates from then on, as that child does: (0, 0) is the top-left corner of all monitors
// together. False when it does not exist.
enum class desktop_place { screen_coordinates, desktop_coordinates };
bool attach_to_desktop(HWND window, desktop_place place = desktop_place::screen_coordinates);
bool attached_to_desktop(HWND window);

}  // namespace win

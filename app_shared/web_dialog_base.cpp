// The browser dialog both programs share.
#include "app_shared/web_dialog_base.h"

#include <utility>
#include <vector>

#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/constants.h"
#include "platform/win/gdi.h"
#include "platform/win/input.h"
#include "platform/win/mouse.h"
#include "platform/win/resources.h"

namespace {

// Where the drag strip ends before the right edge, and its height.
constexpr LONG drag_strip_right_margin = 35;
constexpr LONG drag_strip_height = 50;
// What a non-resizable dialog keeps of its styles: WS_VISIBLE, WS_CLIPSIBLINGS, WS_CLIPCHILDREN
// and WS_EX_NOACTIVATE.
constexpr DWORD fixed_size_kept_style = 0x16000000;
constexpr DWORD fixed_size_kept_ex_style = 0x08000000;
// The corner ellipse of a dialog's rounded window region.
constexpr int corner_ellipse = 3;
// The hidden background page: it owns no page and no page owns it.

struct dialog_shell {
  zorvik::cef::web_t* web = nullptr;
  logger::log_callback_t log;
};

dialog_shell& shell() {
  static dialog_shell the_shell;
  return the_shell;
}

bool is_mouse_message(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }

}  // namespace

BEGIN_MESSAGE_MAP(CefWebDlgBase, CDialog)
  ON_WM_KILLFOCUS()
  ON_WM_LBUTTONDOWN()
  ON_WM_SIZE()
  ON_WM_SYSCOMMAND()
  ON_WM_TIMER()
  ON_WM_SETFOCUS()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

void CefWebDlgBase::set_shell(zorvik::cef::web_t* web, logger::log_callback_t log) {
  shell().web = web;
  shell().log = std::move(log);
}

zorvik::cef::web_t* CefWebDlgBase::shell_web() { return shell().web; }

const logger::log_callback_t& CefWebDlgBase::shell_log() { return shell().log; }

CefRefPtr<zorvik::cef::event_handler_t> CefWebDlgBase::browser_events() {
  return shell().web ? shell().web->handler() : nullptr;
}

CefWebDlgBase::CefWebDlgBase(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen)
    : m_strUrl(url),
      m_fnCreated(std::move(on_created)),
      m_hIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_WEB_DIALOG))),
      m_bResizable(resizable),
      m_bFullScreen(full_screen) {}

CefWebDlgBase::~CefWebDlgBase() {
  // Destroying a window destroys the windows it owns: the pages outlive this dialog.
  for (HWND page : owned_pages_) {
    if (m_hWnd && ::GetWindow(page, GW_OWNER) == m_hWnd) ::SetWindowLongPtrW(page, GWLP_HWNDPARENT, 0);
  }
}

void CefWebDlgBase::own_page(const CefWebDlgBase& page) {
  if (!m_hWnd || !page.m_hWnd || page.m_hWnd == m_hWnd) return;
  ::SetWindowLongPtrW(page.m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hWnd));
  // Only the pages it still owns are kept: closed and opened again over a shift, they do not pile up.
  std::erase_if(owned_pages_, [this](HWND owned) { return ::GetWindow(owned, GW_OWNER) != m_hWnd; });
  owned_pages_.push_back(page.m_hWnd);
}

void link_to_front_page(const std::string& front_page, CefWebDlgBase& made,
                        const std::vector<std::shared_ptr<CefWebDlgBase>>& open) {
  if (made.m_strName == zorvik::main_page_name) return;
  for (const auto& dialog : open) {
    if (!dialog || dialog.get() == &made || dialog->m_strName == zorvik::main_page_name) continue;
    if (made.m_strName == front_page) {
      made.own_page(*dialog);
    } else if (dialog->m_strName == front_page) {
      dialog->own_page(made);
    }
  }
}

bool CefWebDlgBase::create_window(const RECT& rect, const std::string& name, const std::string& url,
                                  text_callback_t on_created, text_callback_t on_close, int drag_start_x) {
  m_strName = name;
  if (!url.empty()) m_strUrl = url;
  if (on_created) m_fnCreated = std::move(on_created);
  if (!m_fnClose) m_fnClose = std::move(on_close);
  if (!Create(IDD_WEB_DIALOG)) return false;
  MoveWindow(&rect, TRUE);
  RECT client{};
  GetClientRect(&client);
  if (!m_bFullScreen) {
    m_rcDrag = standard_drag_strip(client, drag_start_x);
  }
  if (shell_log()) {
    logger::log_format(shell_log(), logger::level_t::debug, "实际创建浏览器窗口前=%d*%d",
                       client.right - client.left, client.bottom - client.top);
  }
  zorvik::cef::web_t* web = shell_web();
  if (web && !web->create_browser(m_hWnd, m_strUrl, browser_created_function(), client)) {
    DestroyWindow();
    return false;
  }
  return true;
}

// The name and callback do not change once the window exists: the function holds copies, so a
// browser created after the dialog is gone touches nothing of it.
std::function<std::string(CefBrowser*)> CefWebDlgBase::browser_created_function() const {
  return [name = m_strName, on_created = m_fnCreated](CefBrowser*) {
    if (on_created) on_created("1");
    return name;
  };
}

RECT CefWebDlgBase::standard_drag_strip(const RECT& client, int start_x) {
  return {client.left + start_x, client.top, client.right - drag_strip_right_margin, client.top + drag_strip_height};
}

void CefWebDlgBase::bring_to_front(bool top) {
  ShowWindow(IsIconic() ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow();
  SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (!top) SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CefWebDlgBase::hide() {
  ShowWindow(SW_HIDE);
  SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CefWebDlgBase::close_page() {
  OnOK();
  if (m_strName == "main" && m_fnClose) m_fnClose("");
  if (m_bLocked) stop_screen_lock();
}

void CefWebDlgBase::start_screen_lock() {
  SetTimer(TIMER_SCREEN_LOCK, screen_lock_interval_ms);
  m_bLocked = true;
}

void CefWebDlgBase::stop_screen_lock() {
  KillTimer(TIMER_SCREEN_LOCK);
  m_bLocked = false;
}

BOOL CefWebDlgBase::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

BOOL CefWebDlgBase::OnInitDialog() {
  if (!CDialog::OnInitDialog()) return FALSE;
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  if (!m_bResizable) {
    SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(GetStyle() & fixed_size_kept_style));
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(GetExStyle() & fixed_size_kept_ex_style));
    ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
    SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_HIDEWINDOW);
  }
  if (m_bTaskbarIcon) {
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(WS_EX_APPWINDOW));
  } else {
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
  }
  return TRUE;
}

LRESULT CefWebDlgBase::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (is_mouse_message(message) && m_bDragEnabled && handle_drag_message(message, lparam, result)) return result;
  switch (message) {
    case WM_KEYDOWN: return (wparam == VK_ESCAPE || wparam == VK_RETURN) ? 0 : 1;
    case WM_SYSKEYDOWN:
      if (wparam == VK_F4) return 1;
      break;
    case WM_SYSCOMMAND:
      // While the screen is locked the window manager's close request changes nothing.
      if ((wparam & 0xFFF0) == SC_CLOSE && m_bLocked) return 0;
      on_system_command(wparam & 0xFFF0);
      break;
    default: break;
  }
  return CDialog::WindowProc(message, wparam, lparam);
}

// lParam holds the cursor's screen position; the strip's bounds are exclusive.
bool CefWebDlgBase::handle_drag_message(UINT message, LPARAM lparam, LRESULT& result) {
  RECT window{};
  GetWindowRect(&window);
  const int x = GET_X_LPARAM(lparam);
  const int y = GET_Y_LPARAM(lparam);
  result = 0;
  switch (message) {
    case WM_LBUTTONDOWN:
      if (window.left + m_rcDrag.left < x && x < window.left + m_rcDrag.right && window.top + m_rcDrag.top < y &&
          y < window.top + m_rcDrag.bottom) {
        m_bDragging = true;
        m_ptDragLast = {x, y};
      }
      return true;
    case WM_MOUSEMOVE:
      if (m_bDragging) {
        SetWindowPos(HWND_TOP, window.left + x - m_ptDragLast.x, window.top + y - m_ptDragLast.y, 0, 0, SWP_NOSIZE);
        m_ptDragLast = {x, y};
        result = 1;  // the move drags the window: the page does not see it
      }
      return true;
    case WM_LBUTTONUP: m_bDragging = false; return true;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return true;
    default: return false;
  }
}

// The system close and maximise commands' own work; their default processing follows.
void CefWebDlgBase::on_system_command(WPARAM command) {
  if (command == SC_CLOSE) {
    close_page();
  } else if (command == SC_MAXIMIZE) {
    // Without saved styles those in force are re-applied: a maximise never strips the window's bits.
    if (!m_bStylesSaved) {
      m_dwSavedStyle = GetStyle();
      m_dwSavedExStyle = GetExStyle();
    }
    SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(m_dwSavedStyle));
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(m_dwSavedExStyle));
    SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    if (zorvik::cef::web_t* web = shell_web()) web->reload(m_strName);
  }
}

// A dialog closes as the dialog manager closes it: hidden, not destroyed.
void CefWebDlgBase::OnClose() { OnCancel(); }

void CefWebDlgBase::OnTimer(UINT_PTR id) {
  if (id == TIMER_SCREEN_LOCK) {
    SetActiveWindow(m_hWnd);
    SetForegroundWindow();
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetFocus(m_hWnd);
  }
  Default();
}

// A dialog taking the focus back makes the window that had it lose it: when that one is locked
// too, it does not take the focus back in turn (the two would call each other without end).
void CefWebDlgBase::OnKillFocus(HWND) {
  Default();
  static bool retaking_focus = false;  // GUI thread only
  if (!m_bLocked || retaking_focus) return;
  retaking_focus = true;
  const DWORD foreground_thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD this_thread = GetCurrentThreadId();
  AttachThreadInput(foreground_thread, this_thread, TRUE);
  SetForegroundWindow();
  SetFocus(m_hWnd);
  AttachThreadInput(foreground_thread, this_thread, FALSE);
  retaking_focus = false;
}

void CefWebDlgBase::OnSetFocus(HWND) { Default(); }

void CefWebDlgBase::OnLButtonDown(UINT, POINT) { Default(); }

void CefWebDlgBase::OnSize(UINT type, int cx, int cy) {
  Default();
  // Whatever maximised the window, its page fills it, and takes the window's size again when the
  // window is restored from that state (a minimise in between keeps it).
  bool page_follows = m_bResizable || m_bFullScreen;
  if (type != SIZE_MINIMIZED) {
    page_follows = page_follows || type == SIZE_MAXIMIZED || sized_maximized_;
    sized_maximized_ = type == SIZE_MAXIMIZED;
  }
  if (page_follows) fit_browser_window(cx, cy);
  if (has_rounded_corners()) round_corners();
}

// The browser's host window takes the new client size.
void CefWebDlgBase::fit_browser_window(int cx, int cy) {
  auto handler = browser_events();
  if (!handler) return;
  if (HWND browser = handler->get_browser_hwnd(m_strName)) ::SetWindowPos(browser, HWND_TOP, 0, 0, cx, cy, SWP_NOMOVE);
}

void CefWebDlgBase::round_corners() {
  RECT window{};
  GetWindowRect(&window);
  HRGN region = CreateRoundRectRgn(0, 0, window.right - window.left, window.bottom - window.top, corner_ellipse,
                                   corner_ellipse);
  if (region && !SetWindowRgn(m_hWnd, region, TRUE)) DeleteObject(region);
}

/*
 * Extends the shared browser dialog with a remembered creation rectangle, so that a dialog opened
 * full screen can cover it once its initialisation runs, and with front or topmost placement after
 * creation. create_window records the rectangle, then hands creation to the base. OnInitDialog
 * reads m_bFullScreen and that rectangle.
 */
#include "app_olvane/web_dialog.h"

#include "cpp_lib/framework/text_convert.h"

namespace {

// WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX.
constexpr DWORD full_screen_kept_style = 0x160B0000;

}  // namespace

CefWebDlg::CefWebDlg(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen)
    : CefWebDlgBase(url, std::move(on_created), resizable, full_screen) {}

bool CefWebDlg::create_window(const RECT& rect, const std::string& name, const std::string& url, bool top,
                              std::uint16_t drag_start_x, text_callback_t on_created, text_callback_t on_closed) {
  // Stored before the base creates the window, so the rectangle is already set when OnInitDialog
  // reads it.
  requested_rect = rect;
  if (!CefWebDlgBase::create_window(rect, name, url, std::move(on_created), std::move(on_closed), drag_start_x))
    return false;
  bring_to_front(top);
  return true;
}

void CefWebDlg::set_title(const std::string& title) { SetWindowText(utf8_to_wstring(title).c_str()); }

void CefWebDlg::show(bool top) { bring_to_front(top); }

void CefWebDlg::make_fullscreen(const RECT& rect) {
  m_bFullScreen = true;
  MoveWindow(&rect, TRUE);
  m_dwSavedStyle = GetStyle() & full_screen_kept_style;
  SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(m_dwSavedStyle));
  m_dwSavedExStyle = 0;
  SetWindowLongW(m_hWnd, GWL_EXSTYLE, 0);
  // The saved style values and this flag are written in place of the originals; the extended style
  // is cleared entirely.
  m_bStylesSaved = true;
  // SWP_FRAMECHANGED makes Windows recompute the frame after the style change; the other flags
  // keep position, size and z-order.
  SetWindowPos(nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  ShowWindow(SW_SHOWMAXIMIZED);
}

BOOL CefWebDlg::OnInitDialog() {
  if (!CefWebDlgBase::OnInitDialog()) return FALSE;
  if (m_bFullScreen) make_fullscreen(requested_rect);
  return TRUE;
}

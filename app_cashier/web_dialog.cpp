// The console's browser dialog: page placement, the white background, the size grip of
// "mainIndex", the colour key of "side_message" and the scanner capture.
#include "app_cashier/web_dialog.h"

#include <string>

#include "app_cashier/size_grip.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/gdi.h"
#include "platform/win/gui_thread.h"
#include "platform/win/monitors.h"

namespace {

// White is both the background colour and the colour key that "side_message" uses.
constexpr COLORREF white = 0xFFFFFF;
// Not applied: only the colour-key flag is given.
constexpr BYTE side_message_alpha = 128;

// The browser's rectangle is in client coordinates, so only the size is carried, at 0,0.
RECT origin_rect(LONG width, LONG height) { return RECT{0, 0, width, height}; }

// The short-video platform whose voucher codes carry its web domain.
std::string tiktok_voucher_domain() {
  // Reads tiktok_domain from the [scan] section of the config file, or "douyin.com" when it is
  // absent.
  return sys_util::read_config_ini(L"scan", L"tiktok_domain", L"douyin.com");
}

// Codes reach the debugger only through logger::masked, each followed by a carriage return.
void write_debug_code(const std::string& code) { OutputDebugStringA((logger::masked(code) + "\r").c_str()); }

}  // namespace

// Only these five messages are handled here; all others go to CefWebDlgBase's map.
BEGIN_MESSAGE_MAP(CefWebDlg, CefWebDlgBase)
  ON_MESSAGE(WM_SIZE_GRIP, &CefWebDlg::OnSizeGrip)
  ON_MESSAGE(WM_GRIP_OVER, &CefWebDlg::OnGripOver)
  ON_WM_ERASEBKGND()
  ON_WM_GETMINMAXINFO()
  ON_WM_WINDOWPOSCHANGED()
END_MESSAGE_MAP()

CefWebDlg::CefWebDlg(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen)
    : CefWebDlgBase(url, std::move(on_created), resizable, full_screen) {}

CefWebDlg::~CefWebDlg() = default;

bool CefWebDlg::CreateWeb(const RECT& rect, const std::string& name, const std::string& url,
                          text_callback_t on_created, text_callback_t on_close) {
  // Both rectangles start at the requested one. If the window is not created, nothing more is set
  // up and false is returned.
  m_rcPlaced = rect;
  m_rcNormal = rect;
  if (!create_window(rect, name, url, std::move(on_created), std::move(on_close), 0)) return false;
  if (m_strName == zorvik::side_message_page_name) {
    ModifyStyleEx(0, WS_EX_LAYERED);
    // With LWA_COLORKEY, the white pixels of the page become transparent.
    SetLayeredWindowAttributes(m_hWnd, white, side_message_alpha, LWA_COLORKEY);
  }
  if (m_strName == zorvik::main_index_page_name) {
    size_grip_ = std::make_unique<CSizeGrip>(m_hWnd);
    // The grip is published in m_pSizeGrip only when its creation succeeds, so the other handlers
    // test that pointer against null.
    if (size_grip_->Create()) {
      size_grip_->ShowWindow(SW_SHOW);
      m_pSizeGrip = size_grip_.get();
    }
  }
  // The dialog is shown last, once the layering and the grip are in place, and not topmost.
  ShowWeb();
  return true;
}

void CefWebDlg::ShowWeb() { bring_to_front(false); }

void CefWebDlg::ShowWebTop(bool top) { bring_to_front(top); }

void CefWebDlg::HideWeb() { hide(); }

// The window goes to the rectangle in screen terms while the browser is fitted to its size at the
// origin: 200,150 to 1701,1006 gives 1501 by 856.
void CefWebDlg::MoveWeb(const RECT& rect) {
  m_rcNormal = rect;
  m_rcPlaced = rect;
  MoveWindow(&rect, TRUE);
  if (auto handler = browser_events()) {
    handler->fit_browser_to_rect(m_strName, origin_rect(rect.right - rect.left, rect.bottom - rect.top));
  }
}

void CefWebDlg::CloseWeb() { close_page(); }

// An unnamed dialog and the main index page stay square; every other name gets rounded corners.
bool CefWebDlg::has_rounded_corners() const { return !m_strName.empty() && m_strName != zorvik::main_index_page_name; }

LRESULT CefWebDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Each character is offered to the scanner and then still passed to the base class.
  if (message == WM_CHAR) capture_character(wparam);
  return CefWebDlgBase::WindowProc(message, wparam, lparam);
}

void CefWebDlg::capture_character(WPARAM character) {
  // on_char returns a code only when a burst completes; until then, the masked text collected so
  // far goes to the debugger.
  const std::optional<std::string> code = scan_.on_char(character, GetTickCount());
  if (!code) {
    write_debug_code(scan_.collected());
    return;
  }
  // One code can give several pushes. Each is logged when a log is set, and sent to this dialog's
  // page through AppCallback when a web object is set.
  for (const zorvik::scan_push_t& push : zorvik::classify_scan_code(*code, tiktok_voucher_domain())) {
    if (shell_log()) shell_log()(logger::level_t::info, zorvik::scan_push_log_line(push));
    if (zorvik::cef::web_t* web = shell_web()) zorvik::run_js_function(*web, m_strName, "AppCallback", zorvik::scan_push_json(push));
  }
}

LRESULT CefWebDlg::OnSizeGrip(WPARAM width, LPARAM height) {
  // The grip sends the width and height in the message parameters. Both rectangles keep the placed
  // left and top, so a left of 100 plus a width of 1250 gives a right of 1350.
  m_rcNormal.right = m_rcPlaced.right = m_rcPlaced.left + static_cast<LONG>(width);
  m_rcNormal.bottom = m_rcPlaced.bottom = m_rcPlaced.top + static_cast<LONG>(height);
  if (auto handler = browser_events()) {
    handler->resize_browser(m_strName, origin_rect(static_cast<LONG>(width), static_cast<LONG>(height)));
  }
  OutputDebugStringA("OnSizeGrip.\n");
  return 1;
}

LRESULT CefWebDlg::OnGripOver(WPARAM, LPARAM) {
  if (auto handler = browser_events()) handler->show_browser(m_strName);
  OutputDebugStringA("OnGripOver.\n");
  return 1;
}

// Returning TRUE reports the background as erased after the white fill, and the brush is deleted
// once used.
BOOL CefWebDlg::OnEraseBkgnd(HDC dc) {
  RECT client{};
  GetClientRect(&client);
  HBRUSH brush = CreateSolidBrush(white);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  return TRUE;
}

void CefWebDlg::OnGetMinMaxInfo(MINMAXINFO* info) {
  // The width is the full-screen width, and the height adds one caption height to the full-screen
  // height; both are set before the default handling runs.
  info->ptMaxSize = {GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION)};
  Default();
}

void CefWebDlg::OnWindowPosChanged(WINDOWPOS* position) {
  // The default handling runs first, and a null position counts as no flags.
  Default();
  const UINT flags = position ? position->flags : 0;
  const auto bit = [flags](UINT flag) { return (flags & flag) ? "1|" : "0|"; };
  const std::string line = std::string("SwpHide=") + bit(SWP_HIDEWINDOW) + "NoMove=" + bit(SWP_NOMOVE) +
                           "NoSize=" + bit(SWP_NOSIZE) + "NoPos=" + bit(SWP_NOOWNERZORDER) +
                           "NoOwnerOrder=" + bit(SWP_NOOWNERZORDER) + "NoZOrder=" + bit(SWP_NOZORDER) + "\n";
  OutputDebugStringA(line.c_str());
  // A change counts as a move or resize unless both NOMOVE and NOSIZE are set, so NOSIZE alone, as
  // in a plain move, still counts.
  const bool moved_or_sized = (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
  if (moved_or_sized && m_pSizeGrip) {
    OutputDebugStringA("OnWindowPosChanged.\n");
    m_pSizeGrip->Realign();
  }
  if (m_pSizeGrip) grip_follows_visibility(flags);
}

// The grip hides with the dialog and comes back with it, except on a maximised dialog.
void CefWebDlg::grip_follows_visibility(UINT flags) {
  // Realigning before showing puts the grip at the current corner, and SW_SHOWNA shows it without
  // activating it, so the dialog stays active.
  if (flags & SWP_HIDEWINDOW) {
    m_pSizeGrip->ShowWindow(SW_HIDE);
  } else if ((flags & SWP_SHOWWINDOW) && !::IsZoomed(m_hWnd)) {
    m_pSizeGrip->Realign();
    m_pSizeGrip->ShowWindow(SW_SHOWNA);
  }
}

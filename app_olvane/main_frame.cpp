// The main window: its messages, the tray icon and the quit paths.
#include "app_olvane/main_frame.h"

#include <cwchar>

#include "app_olvane/olvane_app.h"
#include "app_olvane/page_api/hotkeys.h"
#include "app_olvane/page_api/service_shortcut.h"
#include "cpp_lib/framework/peer_log.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/monitors.h"
#include "platform/win/resources.h"

namespace {

constexpr wchar_t offline_tip[] = L"禾岚[离线]";
constexpr wchar_t online_tip[] = L"禾岚[在线]";
// This fixed byte count serves as cbSize here and again whenever the icon is added.
constexpr DWORD notify_icon_data_size = 956;
constexpr int tray_icon_size = 24;
constexpr UINT page_ready_check_ms = 500;
// With a 500 ms interval, the page-ready timer fires at most four times, about two seconds, and
// then stops by itself.
constexpr int page_ready_checks = 4;
constexpr UINT desktop_layer_send_ms = 2000;
constexpr UINT desktop_layer_post_delay_ms = 1000;
// A second start with this wParam acts like a tray double-click. Any other wParam is read as a
// service number.
constexpr WPARAM plain_second_start = 100;

void set_tip(NOTIFYICONDATAW& data, const wchar_t* tip) {
  // The last wide character of szTip is never written. The zero from m_nid{} therefore keeps the
  // tip terminated, even when a tip fills the buffer.
  std::wcsncpy(data.szTip, tip, std::size(data.szTip) - 1);
}

HICON load_tray_icon(WORD id) {
  HICON icon = nullptr;
  LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(id), tray_icon_size, tray_icon_size, &icon);
  return icon;
}

// This note is posted, not sent, so a quit or the timer never waits on the shell.
void post_desktop_layer_note() { PostMessageW(GetShellWindow(), WM_SHELL_DESKTOP_LAYER, 13, 1); }

}  // namespace

BEGIN_MESSAGE_MAP(CMainFrame, CDialog)
  ON_MESSAGE(WM_TRAY_NOTIFY, &CMainFrame::on_tray_notify)
  ON_MESSAGE(WM_QUIT_MAIN_PROCESS, &CMainFrame::on_quit_main_process)
  ON_MESSAGE(WM_PAGE_LOADED, &CMainFrame::on_page_loaded)
  ON_MESSAGE(WM_SHADOW_NOTIFY, &CMainFrame::on_shadow_notify)
  ON_MESSAGE(WM_TRAY_STATUS, &CMainFrame::on_tray_status)
  ON_REGISTERED_MESSAGE(L"_short_cut_param", &CMainFrame::on_short_cut_param)
  ON_MESSAGE(zorvik::WM_DESK_REGISTER_HOTKEY, &CMainFrame::on_register_hotkey)
  ON_MESSAGE(zorvik::WM_REGISTER_HOTKEY_EX, &CMainFrame::OnRegisterHotKeyEx)
  ON_MESSAGE(WM_HOTKEY, &CMainFrame::on_hotkey)
  ON_COMMAND(ID_QUIT, &CMainFrame::on_quit_command)
  ON_WM_TIMER()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CMainFrame::CMainFrame(CpclientApp& app)
    : end_own_process([] { zorvik::end_own_process_now(0); }),
      end_other_copies(zorvik::end_other_copies),
      app_(app),
      other_process_log_(logger::make_peer_log_callback(app.m_pAppCore->log(), "messages from other processes",
                                                        &app.m_pAppCore->tasks())) {
  m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
  m_nid.cbSize = notify_icon_data_size;
  // Notify data is prepared here, but the icon is only added later through WM_ADD_TRAY_ICON.
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  // The hook lasts for this object's whole life; the destructor removes it first thing.
  install_keyboard_hook();
}

CMainFrame::~CMainFrame() {
  remove_keyboard_hook();
  logger::log_format(log(), logger::level_t::info, "******CMainFrame::~CMainFrame******");
}

const logger::log_callback_t& CMainFrame::log() const { return app_.m_pAppCore->log(); }

void CMainFrame::push_to_main_page(const Json::Value& data) {
  app_.run_js_function("main", "AppCallback", zorvik::write_compact_json(data));
}

BOOL CMainFrame::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowText((L"@12221#" + cp936_to_wstring(app_.m_pAppCore->page_host().app_name)).c_str());
  // The window stays hidden and becomes a tool window instead of an app window, so it shows no
  // taskbar button.
  SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW);
  ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
  // The message is posted, not called directly, so the icon is added after initialisation returns,
  // through WindowProc.
  PostMessage(zorvik::WM_ADD_TRAY_ICON);
  prepare_desktop_layer();
  return TRUE;
}

void CMainFrame::prepare_desktop_layer() {
  const std::wstring custom_win7 =
      sys_util::read_ini_value(L"config\\config.ini", L"config", L"custom_win7", L"0");
  BOOL composition = TRUE;
  // If DWM cannot be asked, composition counts as on.
  if (DwmIsCompositionEnabled(&composition) != S_OK) composition = TRUE;
  // No notes are sent when composition is off or when [config] custom_win7 is "1".
  if (!composition || custom_win7 == L"1") return;
  DWORD_PTR result = 0;
  // The 2 s timeout bounds how long a hung Progman window can hold up initialisation.
  SendMessageTimeoutW(FindWindowW(L"Progman", nullptr), WM_SHELL_DESKTOP_LAYER, 0, 0, SMTO_NORMAL,
                      desktop_layer_send_ms, &result);
  // The second note follows a second later, on a timer rather than asleep on the GUI thread.
  SetTimer(TIMER_DESKTOP_LAYER, desktop_layer_post_delay_ms);
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // TaskbarCreated is registered on the first message. When the shell restarts and broadcasts it,
  // the icon is added again.
  static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  if ((taskbar_created != 0 && message == taskbar_created) || message == zorvik::WM_ADD_TRAY_ICON) {
    add_tray_icon();
    return 0;
  }
  // WM_CLOSE is posted so that OnClose releases the named blocks. WM_ENDSESSION itself still
  // reaches CDialog.
  if (message == WM_ENDSESSION) PostMessage(WM_CLOSE);
  if (message == WM_DPICHANGED) OutputDebugStringA("dpi changed");
  return CDialog::WindowProc(message, wparam, lparam);
}

// Tray icon.

void CMainFrame::add_tray_icon() {
  if (!IsWindow(m_hWnd)) return;
  m_nid.cbSize = notify_icon_data_size;
  m_nid.hWnd = m_hWnd;
  m_nid.uID = tray_icon_id;
  // NIF_INFO is set when the icon is added; the constructor's flags lack it.
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  set_tip(m_nid, offline_tip);
  m_nid.uCallbackMessage = WM_TRAY_NOTIFY;
  m_nid.hIcon = load_tray_icon(IDI_OFFLINE);
  // This replaces the whole extended style with WS_EX_TOOLWINDOW alone.
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  Shell_NotifyIconW(NIM_ADD, &m_nid);
}

LRESULT CMainFrame::on_tray_status(WPARAM wparam, LPARAM) {
  // A status from another process changes nothing and is answered with 0.
  if (!zorvik::sent_from_this_process(other_process_log_, WM_TRAY_STATUS)) return 0;
  set_tray_state(wparam != 0);
  return 1;
}

void CMainFrame::set_tray_state(bool online) {
  // Online uses the main icon with the online tip. Offline uses the offline icon with the offline
  // tip.
  m_nid.hIcon = load_tray_icon(online ? IDR_MAINFRAME : IDI_OFFLINE);
  set_tip(m_nid, online ? online_tip : offline_tip);
  Shell_NotifyIconW(NIM_MODIFY, &m_nid);
}

LRESULT CMainFrame::on_tray_notify(WPARAM, LPARAM lparam) {
  // For the tray callback message, lparam carries the mouse message.
  if (lparam == WM_LBUTTONDBLCLK) {
    logger::log_format(log(), logger::level_t::info, "double lbutton is down.");
    Json::Value data;
    data["type"] = "tray_dbclick";
    push_to_main_page(data);
  } else if (lparam == WM_RBUTTONUP) {
    run_tray_menu();
  }
  return 0;
}

void CMainFrame::run_tray_menu() {
  // Only the quit command of the menu does anything.
  if (zorvik::track_tray_menu(m_hWnd, IDR_TRAY_MENU) == ID_QUIT) quit_main_process();
}

// Second starts and service shortcuts.

LRESULT CMainFrame::on_short_cut_param(WPARAM wparam, LPARAM) {
  Json::Value data;
  if (wparam == plain_second_start) {
    data["type"] = "tray_dbclick";
    push_to_main_page(data);
    return 1;
  }
  // A number with no service key gets 0, and nothing is pushed to the page.
  const std::wstring key = app_.m_pAppCore->services().key_for_number(static_cast<int>(wparam));
  if (key.empty()) return 0;
  data["item"] = wstring_to_utf8(key);
  data["type"] = "pendant";
  push_to_main_page(data);
  return 1;
}

// Pages.

void CMainFrame::show_visible(HWND window) {
  // When the window could not be restored or shown, it is left as it is.
  if (!zorvik::restore_or_show(log(), window)) return;
  logger::log_format(log(), logger::level_t::debug, "show_visible h set !top 2");
  ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

std::string CMainFrame::get_sys_resolution_ratio(const std::string&) { return zorvik::sys_resolution_ratio_reply(); }

void CMainFrame::set_main_page_url(const std::string& url) { main_page_url_.set(url); }

std::string CMainFrame::main_page_url() const { return main_page_url_.get(); }

LRESULT CMainFrame::on_page_loaded(WPARAM wparam, LPARAM) {
  // Only wParam 1, the main page, starts the checks. The hover-ball page's 2 is ignored.
  if (wparam != 1) return 0;
  // The flag is set on this thread: it is checked again on a timer rather than waited for.
  page_ready_checks_left_ = page_ready_checks;
  // The counter is reset on every load, but a timer only starts while the page is not yet created.
  if (!m_bPageCreated) SetTimer(TIMER_PAGE_READY, page_ready_check_ms);
  return 0;
}

void CMainFrame::check_page_ready() {
  // With four checks, the ticks leave 3, 2 and 1 and kill the timer at 0. The timer is also killed
  // on the first tick that finds the flag set.
  if (m_bPageCreated || --page_ready_checks_left_ <= 0) KillTimer(TIMER_PAGE_READY);
}

void CMainFrame::OnTimer(UINT_PTR id) {
  if (id == TIMER_PAGE_READY) {
    check_page_ready();
  } else if (id == TIMER_DESKTOP_LAYER) {
    // Killed first, so the desktop-layer note is posted only once.
    KillTimer(TIMER_DESKTOP_LAYER);
    post_desktop_layer_note();
  }
  CDialog::OnTimer(id);
}

// Desktop-layer pages come with the page windows; none is open yet.
void CMainFrame::OnClose() {
  logger::log_format(log(), logger::level_t::info, "**********OnDestroy**********");
  // The named blocks are released before the dialog closes, so a second start no longer finds
  // them.
  m_mainPageBlock.release();
  m_mainFrameBlock.release();
  CDialog::OnClose();
}

// Quitting.

LRESULT CMainFrame::on_quit_main_process(WPARAM, LPARAM) {
  zorvik::log_other_sender(other_process_log_, WM_QUIT_MAIN_PROCESS);
  logger::log_format(log(), logger::level_t::info, "main process requit");
  // Unlike quit_main_process, this path does not end the other copies. It logs the sender first
  // and then takes the same order: mark the quit, remove the icon, end the pages, note the shell,
  // prepare the end, end.
  zorvik::begin_own_quit();
  zorvik::remove_tray_icon(m_hWnd, tray_icon_id, m_hIcon);
  end_shadow_pages();
  post_desktop_layer_note();
  zorvik::prepare_own_end();
  end_own_process();
  return 0;
}

void CMainFrame::on_quit_command() { quit_main_process(); }

void CMainFrame::quit_main_process() {
  logger::log_format(log(), logger::level_t::info, "main process quit");
  zorvik::begin_own_quit();
  zorvik::remove_tray_icon(m_hWnd, tray_icon_id, m_hIcon);
  end_shadow_pages();
  post_desktop_layer_note();
  // Other copies are ended before this process prepares its own end, with the icon and pages
  // already gone.
  end_other_copies();
  zorvik::prepare_own_end();
  end_own_process();
}

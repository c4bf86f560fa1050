// The main window: its messages, the tray icon, the hotkeys and the quit path.
#include "app_cashier/main_frame.h"

#include <algorithm>
#include <cwchar>

#include "app_cashier/cashier_app.h"
#include "app_cashier/page_requests.h"
#include "app_cashier/web_dialog.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/peer_log.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/hotkeys.h"
#include "cpp_lib/page_api/cashier/init_push.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/menu.h"
#include "platform/win/message_box.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/resources.h"
#include "platform/win/session_end.h"

namespace {

constexpr wchar_t tray_tip[] = L"收银台";
constexpr wchar_t new_message_tip[] = L"有新消息";
// Written to cbSize both in the constructor and in add_tray_icon.
constexpr DWORD notify_icon_data_size = 956;
// NIF_INFO is set only when the icon is added; the constructor's flags leave it out.
constexpr UINT tray_icon_flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
constexpr int tray_icon_size = 24;
constexpr std::size_t map_file_size = 4096;
// The page-created check runs every 500 ms, at most four times: the counter goes 3, 2, 1, 0, and
// the timer stops on the fourth tick, about two seconds after the load message.
constexpr UINT_PTR TIMER_PAGE_CREATED = 1071;
constexpr UINT page_created_check_ms = 500;
constexpr int page_created_checks = 4;
// Each tick of this period flips the tray icon on or off.
constexpr UINT tray_twinkle_ms = 500;
// The console page's sizes in the small and the large screen mode.
constexpr SIZE small_screen{1501, 856};
constexpr SIZE large_screen{1800, 1220};

void set_tip(NOTIFYICONDATAW& data, const wchar_t* tip) {
  // Copies at most szTip's size minus one characters, so a longer tip is cut short.
  std::wcsncpy(data.szTip, tip, std::size(data.szTip) - 1);
}

// The console page's rectangle in a screen mode: centred on the work area; a side that does not
// fit is capped to the work area and starts at its edge.
RECT screen_mode_rect(const RECT& area, SIZE size) {
  // For a work area of {0,0,1920,1040} in large mode (1800x1220), the width fits, so left =
  // (1920-1800)/2 = 60. The height is capped to 1040, so top = 0. The result is {60,0,1860,1040}.
  const LONG area_width = area.right - area.left;
  const LONG area_height = area.bottom - area.top;
  const LONG width = std::min(size.cx, area_width);
  const LONG height = std::min(size.cy, area_height);
  const LONG left = width < size.cx ? area.left : (area_width - width) / 2;
  const LONG top = height < size.cy ? area.top : (area_height - height) / 2;
  return RECT{left, top, left + width, top + height};
}

// A window handle as the log lines write it.
long long handle_number(HWND window) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(window)); }

}  // namespace

// Handlers for messages whose wParam or lParam carry pointers first check sent_from_this_process.
BEGIN_MESSAGE_MAP(CMainFrame, CDialog)
  ON_MESSAGE(WM_TRAY_NOTIFY, &CMainFrame::on_tray_notify)
  ON_MESSAGE(WM_QUIT_MAIN_PROCESS, &CMainFrame::on_quit_main_process)
  ON_MESSAGE(WM_PAGE_LOADED, &CMainFrame::on_page_loaded)
  ON_MESSAGE(zorvik::WM_CHARGE_LINKAGE, &CMainFrame::on_charge_linkage)
  ON_MESSAGE(WM_PRINTER_FAILURE, &CMainFrame::on_printer_failure)
  ON_MESSAGE(zorvik::WM_CASHIER_UPGRADE, &CMainFrame::on_cashier_upgrade)
  ON_MESSAGE(zorvik::WM_REGISTER_HOTKEY, &CMainFrame::on_register_hotkey)
  ON_MESSAGE(zorvik::WM_UNREGISTER_HOTKEY, &CMainFrame::on_unregister_hotkey)
  ON_REGISTERED_MESSAGE(L"notify_exists", &CMainFrame::on_notify_exists)
  ON_WM_HOTKEY()
  ON_COMMAND(ID_QUIT, &CMainFrame::on_quit_command)
  ON_COMMAND(ID_TOGGLE_HOVERBALL, &CMainFrame::on_toggle_hoverball)
  ON_WM_TIMER()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CMainFrame::CMainFrame(CpclientApp& app)
    : end_own_process([](int status) { zorvik::end_own_process_now(status); }),
      end_other_copies(zorvik::end_other_copies),
      app_(app),
      other_process_log_(logger::make_peer_log_callback(app.m_pAppCore->log(), "messages from other processes",
                                                        &app.m_pAppCore->tasks())) {
  m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
  m_nid.cbSize = notify_icon_data_size;
  // The flags leave out NIF_INFO until add_tray_icon sets the full set.
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
}

CMainFrame::~CMainFrame() {
  // Undoes post_session_end_to only if OnInitDialog registered this window.
  if (session_end_target_) win::post_session_end_to(nullptr);
}

const logger::log_callback_t& CMainFrame::log() const { return app_.m_pAppCore->log(); }

bool CMainFrame::push_to_page(const std::string& name, const Json::Value& data) {
  // Every push calls the page's AppCallback function with the data as compact JSON.
  return app_.run_js_function(name, "AppCallback", zorvik::write_compact_json(data));
}

BOOL CMainFrame::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowText((L"@12221#" + cp936_to_wstring(app_.m_pAppCore->page_host().app_name)).c_str());
  // The dialog starts hidden and, with WS_EX_TOOLWINDOW in place of WS_EX_APPWINDOW, has no
  // taskbar button; the tray icon stands in for it.
  SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_HIDEWINDOW);
  ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
  // The tray icon is added later through the message loop, by the same WindowProc path that the
  // TaskbarCreated message takes.
  PostMessage(zorvik::WM_ADD_TRAY_ICON);
  win::post_session_end_to(m_hWnd);
  // Set only after registering, so the destructor unregisters only what was registered.
  session_end_target_ = true;
  return TRUE;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // The shell broadcasts TaskbarCreated when it restarts, and the icon is then added again.
  // RegisterWindowMessageW gives 0 on failure, and the check keeps message 0 from being taken for
  // it.
  static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  if ((taskbar_created != 0 && message == taskbar_created) || message == zorvik::WM_ADD_TRAY_ICON) {
    add_tray_icon();
    return 0;
  }
  // The session end becomes a posted WM_CLOSE, and WM_ENDSESSION itself is still passed on to the
  // dialog.
  if (message == WM_ENDSESSION) PostMessage(WM_CLOSE);
  return CDialog::WindowProc(message, wparam, lparam);
}

// Tray icon.

void CMainFrame::add_tray_icon() {
  // The posted message can arrive when the window no longer exists.
  if (!IsWindow(m_hWnd)) return;
  HICON small_icon = nullptr;
  // Loaded at 24x24 for the tray; small_icon stays null if loading fails.
  LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME), tray_icon_size, tray_icon_size, &small_icon);
  m_nid.cbSize = notify_icon_data_size;
  m_nid.hWnd = m_hWnd;
  m_nid.hIcon = small_icon;
  m_nid.uFlags = tray_icon_flags;
  m_nid.uID = tray_icon_id;
  set_tip(m_nid, tray_tip);
  m_nid.uCallbackMessage = WM_TRAY_NOTIFY;
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  Shell_NotifyIconW(NIM_ADD, &m_nid);
  m_bTwinkling = FALSE;
}

void CMainFrame::start_tray_twinkle() {
  // m_nid and the timer are touched only on the GUI thread; a start while already twinkling does
  // nothing.
  win::run_on_gui_thread([this] {
    if (m_bTwinkling) return;
    SetTimer(TIMER_TRAY_TWINKLE, tray_twinkle_ms);
    m_bTwinkling = TRUE;
  });
}

void CMainFrame::close_tray_twinkle() {
  win::run_on_gui_thread([this] {
    if (!m_bTwinkling) return;
    KillTimer(TIMER_TRAY_TWINKLE);
    // Puts back the icon and tip that the last tick may have left blank.
    m_nid.hIcon = m_hIcon;
    m_bTwinkling = FALSE;
    set_tip(m_nid, tray_tip);
    Shell_NotifyIconW(NIM_MODIFY, &m_nid);
  });
}

void CMainFrame::OnTimer(UINT_PTR id) {
  if (id == TIMER_TRAY_TWINKLE) {
    // Each tick flips between no icon with the new-message tip and the window icon with the normal
    // tip.
    const bool shown = m_nid.hIcon != nullptr;
    m_nid.hIcon = shown ? nullptr : m_hIcon;
    set_tip(m_nid, shown ? new_message_tip : tray_tip);
    Shell_NotifyIconW(NIM_MODIFY, &m_nid);
  } else if (id == TIMER_PAGE_CREATED) {
    recheck_page_created();
  }
  CDialog::OnTimer(id);
}

LRESULT CMainFrame::on_tray_notify(WPARAM, LPARAM lparam) {
  if (lparam == WM_LBUTTONDBLCLK) {
    const std::string main_web = app_.m_strMainWebName();
    show_visible(find_page_window(main_web));
    // The page is told only if the icon was twinkling; the twinkle itself is not stopped here.
    if (m_bTwinkling && !main_web.empty()) {
      Json::Value data;
      data["type"] = "tray_twinkle";
      push_to_page(main_web, data);
    }
  } else if (lparam == WM_RBUTTONUP) {
    run_tray_menu();
  }
  return 0;
}

void CMainFrame::run_tray_menu() {
  const std::string view_mode = app_.m_strViewMode().get();
  const UINT command = zorvik::track_tray_menu(m_hWnd, IDR_TRAY_MENU, [&view_mode](HMENU popup) {
    // The menu drops the entry for the mode already in use: view mode "1" removes the small-screen
    // item, and "2" removes the large one.
    if (view_mode == "1") DeleteMenu(popup, ID_SCREEN_SMALL, MF_BYCOMMAND);
    if (view_mode == "2") DeleteMenu(popup, ID_SCREEN_LARGE, MF_BYCOMMAND);
  });
  if (command == ID_QUIT) quit_main_process();
  if (command == ID_SCREEN_SMALL) switch_screen_small();
  if (command == ID_SCREEN_LARGE) switch_screen_large();
}

// Screen size.

void CMainFrame::switch_screen_small() { switch_screen("switch_screen_small.\n", small_screen, "1"); }

void CMainFrame::switch_screen_large() { switch_screen("switch_screen_large.\n", large_screen, "2"); }

void CMainFrame::switch_screen(const char* debug_line, SIZE size, const std::string& view_mode) {
  OutputDebugStringA(debug_line);
  // Without a main index page nothing moves, but the mode is still stored, set and announced.
  if (const std::shared_ptr<CefWebDlg> main_index = find_dialog(zorvik::main_index_page_name))
    main_index->MoveWeb(screen_mode_rect(zorvik::primary_work_area(), size));
  Json::Value stored;
  stored["key"] = "view_mode";
  stored["val"] = view_mode;
  // Stored through write_keylocal as {"key":"view_mode","val":...}, then set in memory and
  // announced to the pages.
  app_.m_pAppCore->api().write_keylocal(zorvik::write_compact_json(stored));
  app_.m_strViewMode().set(view_mode);
  zorvik::notify_view_mode_changed(*app_.m_pWeb, view_mode);
}

// Pages and the second instance.

void CMainFrame::show_visible(HWND window) {
  // When restore_or_show fails, the window is not brought forward.
  if (!zorvik::restore_or_show(log(), window)) return;
  logger::log_format(log(), logger::level_t::debug, "show_visible h set !top");
  ::SetForegroundWindow(window);
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

LRESULT CMainFrame::on_notify_exists(WPARAM, LPARAM) {
  HWND window = find_page_window(app_.m_strMainWebName());
  // The registered "notify_exists" message only brings the main page forward when its window
  // exists.
  if (IsWindow(window)) show_visible(window);
  return 0;
}

void CMainFrame::OnClose() {
  m_mapFile.release();
  CDialog::OnClose();
}

LRESULT CMainFrame::on_page_loaded(WPARAM wparam, LPARAM) {
  // Only wParam 1, 3 and 4 are acted on; every other value is ignored.
  if (wparam == 1) {
    // The flag is set on this thread: it is checked again on a timer rather than waited for.
    page_created_checks_left_ = page_created_checks;
    if (!m_bPageCreated) SetTimer(TIMER_PAGE_CREATED, page_created_check_ms);
  } else if (wparam == 3) {
    m_bHoverBallHidden = true;
  } else if (wparam == 4) {
    m_bHoverBallHidden = false;
  }
  return 0;
}

void CMainFrame::recheck_page_created() {
  // Stops the timer once the flag is set, or when the fourth check finds it still unset.
  if (m_bPageCreated || --page_created_checks_left_ <= 0) KillTimer(TIMER_PAGE_CREATED);
}

// Pushes to the page "mainIndex".

LRESULT CMainFrame::on_charge_linkage(WPARAM wparam, LPARAM) {
  Json::Value data;
  data["type"] = "charge_linkage";
  // For example, wParam 2 after finish_handover gives {"type":"charge_linkage","value":2} on
  // mainIndex.
  data["value"] = static_cast<Json::Int>(wparam);
  push_to_page(zorvik::main_index_page_name, data);
  return 0;
}

bool CMainFrame::sent_from_this_process(UINT message) { return zorvik::sent_from_this_process(other_process_log_, message); }

LRESULT CMainFrame::on_printer_failure(WPARAM wparam, LPARAM lparam) {
  // wParam and lParam are addresses in the sender's memory, so the message is dropped unless this
  // process sent it.
  if (!sent_from_this_process(WM_PRINTER_FAILURE)) return 0;
  const auto* name = reinterpret_cast<const char*>(wparam);
  const auto* failure = reinterpret_cast<const printer_failure_t*>(lparam);
  if (!name || !failure) return 0;
  Json::Value data;
  data["type"] = "printer_failure";
  data["name"] = name;
  data["value"] = failure->type;
  data["addon"] = failure->addon;
  push_to_page(zorvik::main_index_page_name, data);
  return 0;
}

LRESULT CMainFrame::on_cashier_upgrade(WPARAM wparam, LPARAM) {
  if (!sent_from_this_process(zorvik::WM_CASHIER_UPGRADE)) return 0;
  const auto* body = reinterpret_cast<const char*>(wparam);
  std::optional<Json::Value> data = body ? zorvik::parse_json(body) : std::nullopt;
  // A "null" body becomes an empty object, so the page gets just {"type":"cashier_upgrade"}. No
  // body, bad JSON or a non-object is answered -1.
  if (data && data->isNull()) data = Json::Value(Json::objectValue);
  if (!data || !data->isObject()) return -1;
  (*data)["type"] = "cashier_upgrade";
  push_to_page(zorvik::main_index_page_name, *data);
  return 0;
}

// Hotkeys.

LRESULT CMainFrame::on_register_hotkey(WPARAM wparam, LPARAM) {
  if (!sent_from_this_process(zorvik::WM_REGISTER_HOTKEY)) return 0;
  const auto* record = reinterpret_cast<const zorvik::hotkey_record_t*>(wparam);
  if (!record) return 0;
  // next_hotkey_id_ advances only on success, so a failed registration leaves the same id for the
  // next attempt.
  if (!RegisterHotKey(m_hWnd, next_hotkey_id_, static_cast<UINT>(record->modifiers), static_cast<UINT>(record->vk))) {
    logger::log_format(log(), logger::level_t::warning, "register hotkey %s failed.", record->oper);
    return 0;
  }
  logger::log_format(log(), logger::level_t::info, "register hotkey %s success.", record->oper);
  m_hotkeys.set(next_hotkey_id_, record->oper);
  ++next_hotkey_id_;
  return 0;
}

LRESULT CMainFrame::on_unregister_hotkey(WPARAM wparam, LPARAM) {
  if (!sent_from_this_process(zorvik::WM_UNREGISTER_HOTKEY)) return 0;
  const auto* oper = reinterpret_cast<const std::string*>(wparam);
  if (!oper) return 0;
  int id = 0;
  m_hotkeys.find_key(id, [oper](const std::string& registered) { return registered == *oper; });
  // id stays 0 when no registered name matches, and 0 is never unregistered.
  if (id != 0) UnregisterHotKey(m_hWnd, id);
  return 0;
}

void CMainFrame::OnHotKey(UINT id, UINT modifiers, UINT virtual_key) {
  // Alt+M and Alt+N only show a message box, ahead of the registered table.
  if (modifiers == MOD_ALT && (virtual_key == 'M' || virtual_key == 'N')) {
    MessageBoxW(m_hWnd, virtual_key == 'M' ? L"你按下了组合键 alt + m" : L"你按下了组合键 alt + n", tray_tip, MB_OK);
    return;
  }
  // Only the id registered as "hotkey_call_out" toggles the main page; other ids are ignored.
  if (m_hotkeys.find(static_cast<int>(id)).value_or("") != "hotkey_call_out") return;
  HWND foreground = GetForegroundWindow();
  logger::log_format(log(), logger::level_t::info, "hForegroundWnd:%d.", handle_number(foreground));
  const std::shared_ptr<CefWebDlg> main_page = find_dialog(zorvik::main_index_page_name);
  HWND main_index = main_page ? main_page->GetSafeHwnd() : nullptr;
  logger::log_format(log(), logger::level_t::info, "onhotkey activeWnd:%d, MainWnd:%d.", handle_number(foreground),
                     handle_number(main_index));
  // Pressed while the main index page is in front, it minimises that page; otherwise it restores
  // and raises it.
  if (main_index == foreground) {
    ::ShowWindow(main_index, SW_MINIMIZE);
  } else {
    ::ShowWindow(main_index, SW_RESTORE);
    ::SetForegroundWindow(main_index);
  }
}

// The hover ball.

void CMainFrame::on_toggle_hoverball() {
  // The main page is minimised first, and then the hover ball's hidden state is flipped.
  handler_show_minsized_single_page(R"({ "wnd_id":"main" })");
  if (m_bHoverBallHidden) {
    handler_show_web_single_page(R"({ "wnd_id":"hoverball" })", true);
    m_bHoverBallHidden = false;
  } else {
    handler_hide_single_page(R"({ "wnd_id":"hoverball" })");
    m_bHoverBallHidden = true;
  }
}

// Quitting.

LRESULT CMainFrame::on_quit_main_process(WPARAM, LPARAM) {
  // Logs who sent the message, since other processes may send it too.
  zorvik::log_other_sender(other_process_log_, WM_QUIT_MAIN_PROCESS);
  quit_main_process();
  return 0;
}

void CMainFrame::on_quit_command() { quit_main_process(); }

void CMainFrame::quit_main_process() {
  logger::log_format(log(), logger::level_t::info, "main process quit");
  zorvik::begin_own_quit();
  // The tray icon is removed while the window still exists, and other copies are ended before this
  // process ends with status 0.
  zorvik::remove_tray_icon(m_hWnd, tray_icon_id, m_hIcon);
  zorvik::prepare_own_end();
  end_other_copies();
  end_own_process(0);
}

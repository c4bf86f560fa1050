#pragma once
// The desktop program's hidden main window: the message hub, the tray icon and its menu, the
// quit paths, the named blocks a second start reads, and the off-screen page windows by name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "app_olvane/key_hook_table.h"
#include "app_shared/main_window.h"
#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "platform/mfc/dialog.h"
#include "platform/win/keyboard_hook.h"
#include "platform/win/tray.h"

class CpclientApp;
class CefWebDlg;
class CefShadowDlg;

// The program's own window messages.
constexpr UINT WM_TRAY_NOTIFY = 1035;
constexpr UINT WM_QUIT_MAIN_PROCESS = 2024;
// wParam 1: the main page loaded; 2: the hover-ball page.
constexpr UINT WM_PAGE_LOADED = 2025;
constexpr UINT WM_SHADOW_NOTIFY = 2028;
// wParam non-zero: online.
constexpr UINT WM_TRAY_STATUS = 2029;
// The shell's note that prepares the desktop layer for desktop-layer pages (dropped on X11).
constexpr UINT WM_SHELL_DESKTOP_LAYER = 0x052C;
// Posted to each desktop-layer page by WM_SHADOW_NOTIFY.
constexpr UINT WM_SHADOW_UPDATE = 1025;

// Resources of the executable.
constexpr UINT IDD_MAIN_FRAME = 137;
constexpr WORD IDR_TRAY_MENU = 146;
constexpr WORD IDR_MAINFRAME = 190;
constexpr WORD IDI_OFFLINE = 204;
// The tray menu's one command.
constexpr UINT ID_QUIT = 32771;

constexpr UINT tray_icon_id = 100;
// The timer that checks the page-ready flag after WM_PAGE_LOADED.
constexpr UINT_PTR TIMER_PAGE_READY = 1071;
// The timer that posts to the shell's desktop window a second after initialisation.
constexpr UINT_PTR TIMER_DESKTOP_LAYER = 1072;

// The form encoding of the café-server request: letters, digits and - _ . ! ~ * ' ( ) stay,
// every other byte becomes %XX (upper-case hex).
std::string url_encode(const std::string& bytes);
// key=url_encode(value) pairs in key order, joined by '&'.
std::string build_query_string(const std::map<std::string, std::string>& fields);

class CMainFrame : public CDialog {
 public:
  explicit CMainFrame(CpclientApp& app);
  ~CMainFrame() override;

  // Ends every other process of the program's executable name, 2 s apart, then this process,
  // after removing the tray icon, flushing the logs and releasing the named objects.
  void quit_main_process();
  // Shows the window in front without keeping it topmost.
  void show_visible(HWND window);
  void add_tray_icon();

  // Opens a page window from pop_wnd's description; reply text out.
  std::string handler_web_single_page(const std::string& params);
  // Opens the desktop-layer page from pop_shadow_wnd's description, or shows the one open under
  // its name again; reply text out.
  std::string handler_web_shadow_page(const std::string& params);
  // Opens the off-screen page `name` titled `title` (empty: the window class's title) at `rect`,
  // or shows the one open under that name again; false when its window or browser cannot be made
  // (nothing of it is left), or when none is open under that name and `rect` is nothing (its size
  // refused).
  bool create_osr_page(const std::string& name, const std::string& title, const std::optional<RECT>& rect,
                       const std::string& url, bool taskbar, const std::string& display, bool is_drag,
                       const RECT& drag_zone);

  // Opens the dialog page `name`, or brings the one open under that name to the front; false as
  // for create_osr_page.
  bool create_single_page(const std::string& name, const std::string& title, const std::optional<RECT>& rect,
                          const std::string& url, bool is_top, bool taskbar, bool is_resizing, bool is_fullscreen,
                          const std::string& display, std::uint16_t drag_start_x);

  // Driving page windows by name; each answers a reply text.
  std::string handler_show_web_single_page(const std::string& params, bool show);
  std::string handler_hide_single_page(const std::string& params);
  std::string handler_show_minsized_single_page(const std::string& params);
  std::string handler_show_maxsized_single_page(const std::string& params);
  std::string handler_show_restore_single_page(const std::string& params);
  std::string handler_is_single_page_show(const std::string& params);
  std::string handler_drag_area(const std::string& params);
  std::string handler_close_pop_osr_wnd(const std::string& params);
  // close_pop_wnd: "main" quits the program, any other name closes that page.
  std::string close_pop_wnd(const std::string& params);

  // The screen lock on a dialog page, and its end (the page is hidden).
  std::string lock_screen(const std::string& params);
  std::string unlock_screen(const std::string& params);
  // Locks the dialog unless [config] lock is off or it is locked, then brings it to the front.
  void lock_dialog(CefWebDlg& dialog);

  // Relays to pages: "to_browser" in the page wnd_id, "AppCallback" in every page.
  std::string to_browser(const std::string& params);
  std::string to_browsers(const std::string& params);
  // {"code", "type"} to every dialog and off-screen page whose main frame is trusted.
  void notify_auth(const std::string& type, const std::string& code);
  // Opens an h5game:// or trn:// game link a page navigated to and reloads that page; false
  // for any other URL.
  bool open_game_link(const std::string& name, const std::string& url);

  // Opens the page "main" full screen, on the display the café server names for this PC.
  void load_main_page(const std::string& title, const std::string& wnd_id, int width, int height);
  void set_main_page_url(const std::string& url);
  std::string main_page_url() const;
  // The index-URL text query_index_url answers: nothing fills it.
  std::string index_url() const { return {}; }
  // The work area's size {w, h} as a reply text.
  std::string get_sys_resolution_ratio(const std::string& params);

  // AppCallback in the page "main" with {"oper":text,"type":"hotkeys"}.
  void push_hotkey_oper(const std::string& text);

  // How the process finally ends (zorvik::end_own_process_now with status 0, the logs flushed and
  // the named objects released before); tests replace it.
  std::function<void()> end_own_process;
  // How the quit ends the program's other copies (zorvik::end_other_copies); tests replace it.
  std::function<void()> end_other_copies;

  HICON m_hIcon = nullptr;
  locked_map_t<std::string, HWND> m_osrPages;
  locked_map_t<std::string, std::shared_ptr<CefWebDlg>> m_dlgPages;
  // The desktop-layer pages; never removed.
  locked_map_t<std::string, std::shared_ptr<CefShadowDlg>> m_shadowPages;
  // "app_olvane" with the main page's window, "mainframe_olvane" with this one's.
  zorvik::handle_block_t m_mainPageBlock;
  zorvik::handle_block_t m_mainFrameBlock;
  // Changed on the GUI thread only.
  NOTIFYICONDATAW m_nid{};
  // Set once the off-screen main page has been placed; read by WM_PAGE_LOADED.
  std::atomic<bool> m_bPageCreated{false};
  // System hotkeys by id.
  locked_map_t<int, std::string> m_hotkeys;

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  LRESULT on_tray_notify(WPARAM wparam, LPARAM lparam);
  LRESULT on_quit_main_process(WPARAM wparam, LPARAM lparam);
  LRESULT on_page_loaded(WPARAM wparam, LPARAM lparam);
  LRESULT on_shadow_notify(WPARAM wparam, LPARAM lparam);
  LRESULT on_tray_status(WPARAM wparam, LPARAM lparam);
  LRESULT on_short_cut_param(WPARAM wparam, LPARAM lparam);
  // Hotkeys: wParam of the registrations points to a zorvik::hotkey_request_t.
  LRESULT on_register_hotkey(WPARAM wparam, LPARAM lparam);
  LRESULT on_hotkey(WPARAM wparam, LPARAM lparam);
  LRESULT OnRegisterHotKeyEx(WPARAM wparam, LPARAM lparam);
  void OnTimer(UINT_PTR id);
  void OnClose();
  void on_quit_command();

 private:
  const logger::log_callback_t& log() const;
  // AppCallback in the page "main" with the compact text of data.
  void push_to_main_page(const Json::Value& data);
  void set_tray_state(bool online);
  void run_tray_menu();
  // The 0x052C notes to the shell's desktop windows (none on X11: they are dropped).
  void prepare_desktop_layer();
  void check_page_ready();
  // Publishes both windows in the named blocks for a second start.
  void publish_main_page(HWND page_window);
  std::shared_ptr<CefWebDlg> find_dialog(const std::string& name);
  // Runs `function` with `argument`, exactly as given, in each named page, in order.
  void run_in_pages(const std::vector<std::string>& names, const std::string& function, const std::string& argument);
  // The windows of the desktop-layer pages, copied under the map's mutex.
  std::vector<HWND> shadow_page_windows();
  void end_shadow_pages();
  // Puts the off-screen main page on the desktop.
  void attach_main_page(HWND page_window);

  // The keyboard hook lives as long as this window object.
  void install_keyboard_hook();
  void remove_keyboard_hook();
  static LRESULT keyboard_hook_proc(int code, WPARAM message, LPARAM data);

  CpclientApp& app_;
  // What messages from other processes cause: any process of the user can send them at will.
  const logger::log_callback_t other_process_log_;
  locked_value_t<std::string> main_page_url_;
  int next_hotkey_id_ = 1001;
  key_hook_table_t key_hook_table_;
  HHOOK keyboard_hook_ = nullptr;
  int page_ready_checks_left_ = 0;

  DECLARE_MESSAGE_MAP()
};

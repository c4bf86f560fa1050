#pragma once
// The console's hidden main window: the program's message hub, the tray icon with its blinking
// and menu, the pages' global hotkeys, the quit path, and the pop-up page windows by window id.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include "app_cashier/print/print_failure.h"
#include "app_shared/main_window.h"
#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "platform/mfc/dialog.h"
#include "platform/win/tray.h"

class CpclientApp;
class CefWebDlg;

// The console's own window messages (2028 charge_linkage.h, 2029 print/print_failure.h, 2030
// upgrade.h, 2031 and 2032 hotkeys.h, 2033 app_shared/main_window.h).
constexpr UINT WM_TRAY_NOTIFY = 1035;
constexpr UINT WM_QUIT_MAIN_PROCESS = 2024;
// wParam 1: the index page loaded; 2: the hover-ball page; 3, 4: the hover ball hidden, shown.
constexpr UINT WM_PAGE_LOADED = 2025;

// Resources of the executable.
constexpr UINT IDD_MAIN_FRAME = 137;
constexpr WORD IDR_TRAY_MENU = 146;
constexpr WORD IDR_MAINFRAME = 190;
// Commands of the tray menu.
constexpr UINT ID_QUIT = 32771;
// The hover-ball command: minimises the page "main" and shows or hides the page "hoverball".
constexpr UINT ID_TOGGLE_HOVERBALL = 32776;
constexpr UINT ID_SCREEN_SMALL = 32784;
constexpr UINT ID_SCREEN_LARGE = 32785;

constexpr UINT TIMER_TRAY_TWINKLE = 1070;
constexpr UINT tray_icon_id = 101;

// Where a page of that location and size asks to go on the primary work area (the named
// locations of zorvik::page_location_rect and the console's "right_side" and
// "right_float_window", whose width float_width gives), before the screens' clip.
zorvik::cef::asked_rect_t compute_page_rect(const std::string& location, int width, int height, int float_width);

class CMainFrame : public CDialog {
 public:
  explicit CMainFrame(CpclientApp& app);
  ~CMainFrame() override;

  // Ends every other process of the program's executable name, 2 s apart, then this process
  // with status 0, after removing the tray icon, flushing the logs and releasing the named
  // objects.
  void quit_main_process();
  // The window of the pop-up page filed under `name`; null when there is none.
  HWND find_page_window(const std::string& name);
  // Restores or shows the window and brings it to the front without keeping it topmost.
  void show_visible(HWND window);

  void add_tray_icon();
  void switch_screen_small();
  void switch_screen_large();
  // The page calls start_tray_twinkle and close_tray_twinkle: run on the GUI thread.
  void start_tray_twinkle();
  void close_tray_twinkle();

  // Pop-up page windows: pop_wnd's description in, reply text out.
  std::string handler_web_single_page(const std::string& params);
  // Opens the windowed page `id` at `rect`, or brings the one open under that id to the front;
  // false when the page's window or browser cannot be made (nothing of it is left), or when no
  // page is open under that id and `rect` is nothing (its size refused).
  bool create_single_page(const std::string& id, const std::string& title, const std::optional<RECT>& rect,
                          const std::string& url, bool is_top, bool is_taskbar_ico, bool is_resizing,
                          bool is_fullscreen);
  // The same for an off-screen page.
  bool create_osr_single_page(const std::string& id, const std::string& title, const std::optional<RECT>& rect,
                              const std::string& url, bool is_taskbar_ico);
  // Opens the page whose URL the page host left in m_strPageUrl, hidden and full screen.
  void open_page(const std::string& id);
  // Hands a game link to the desktop and reloads the opener; false for any other URL.
  bool open_game_link(const std::string& opener, const std::string& url);

  // Operations on open pop-up pages: the parameter text names the page by "wnd_id"; a page
  // that is not open is left alone and the answer is the same.
  // show: restores and fronts the page; otherwise closes a windowed page (it leaves the map)
  // and hides an off-screen one.
  std::string handler_show_web_single_page(const std::string& params, bool show);
  // "wnd_id" of a parameter text; "" when the text is no JSON object or the member no text.
  static std::string page_window_id(const std::string& params);
  std::string handler_hide_single_page(const std::string& params);
  std::string handler_show_minsized_single_page(const std::string& params);
  // Maximise and restore act on windowed pages only.
  std::string handler_show_maxsized_single_page(const std::string& params);
  std::string handler_show_restore_single_page(const std::string& params);
  // The drag strip of a windowed page: "x", "y" its left and top, "w", "h" its right and bottom.
  std::string handler_drag_area(const std::string& params);
  // Whether the page is minimised, hidden or closed.
  std::string handler_is_single_page_show(const std::string& params);
  std::string to_browser(const std::string& params);
  std::string to_browsers(const std::string& params);
  std::string get_sys_resolution_ratio(const std::string& params);
  // The screen lock of a windowed page: keeps it in front until unlocked ([config] lock "on").
  std::string lock_screen(const std::string& params);
  std::string unlock_screen(const std::string& params);

  // How the process finally ends (zorvik::end_own_process_now); tests replace it.
  std::function<void(int status)> end_own_process;
  // How the quit ends the program's other copies (zorvik::end_other_copies); tests replace it.
  std::function<void()> end_other_copies;

  HICON m_hIcon = nullptr;
  BYTE m_bTwinkling = FALSE;
  std::string m_strPageUrl;
  std::string m_strIndexUrl;
  locked_map_t<std::string, HWND> m_osrPages;
  locked_map_t<std::string, std::shared_ptr<CefWebDlg>> m_dlgPages;
  // The mapping "app_cashier" with the main page's window, for a second start.
  zorvik::handle_block_t m_mapFile;
  NOTIFYICONDATAW m_nid{};
  HWND m_hSideMessage = nullptr;
  locked_map_t<int, std::string> m_hotkeys;
  std::atomic<bool> m_bPageCreated{false};
  std::atomic<bool> m_bHoverBallHidden{true};

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Message handlers.
  LRESULT on_tray_notify(WPARAM wparam, LPARAM lparam);
  LRESULT on_quit_main_process(WPARAM wparam, LPARAM lparam);
  LRESULT on_page_loaded(WPARAM wparam, LPARAM lparam);
  LRESULT on_charge_linkage(WPARAM wparam, LPARAM lparam);
  LRESULT on_printer_failure(WPARAM wparam, LPARAM lparam);
  LRESULT on_cashier_upgrade(WPARAM wparam, LPARAM lparam);
  LRESULT on_register_hotkey(WPARAM wparam, LPARAM lparam);
  LRESULT on_unregister_hotkey(WPARAM wparam, LPARAM lparam);
  LRESULT on_notify_exists(WPARAM wparam, LPARAM lparam);
  void OnHotKey(UINT id, UINT modifiers, UINT virtual_key);
  void OnTimer(UINT_PTR id);
  void OnClose();
  void on_quit_command();
  void on_toggle_hoverball();

 private:
  const logger::log_callback_t& log() const;
  // The windowed page filed under id (a copy taken under the map's lock); null when none.
  std::shared_ptr<CefWebDlg> find_dialog(const std::string& id);
  // ShowWindow(command) on the windowed and the off-screen page filed under id.
  void show_page_windows(const std::string& id, int command);
  // Fits the named page's browser to (0, 0, width, height).
  void fit_page_browser(const std::string& name, LONG width, LONG height);
  // Publishes this window's handle in the mapping "app_cashier" for a second start to find.
  void publish_main_window();
  // AppCallback with the compact text of data in the page filed under name.
  bool push_to_page(const std::string& name, const Json::Value& data);
  void run_tray_menu();
  // Centres "mainIndex" in the work area at `size` (capped to the work area) and stores the view mode.
  void switch_screen(const char* debug_line, SIZE size, const std::string& view_mode);
  void recheck_page_created();
  // Messages carrying addresses are taken only from within the process.
  bool sent_from_this_process(UINT message);

  CpclientApp& app_;
  // What messages from other processes cause: any process of the user can send them at will.
  const logger::log_callback_t other_process_log_;
  // Ids are never reused, also after a failed registration.
  int next_hotkey_id_ = 1005;
  int page_created_checks_left_ = 0;
  bool session_end_target_ = false;

  DECLARE_MESSAGE_MAP()
};

#pragma once
// What the browser dialogs of both programs share: a modeless dialog from template 137 whose
// client area is one windowed browser, brought to the front, hidden and closed by the main
// window, dragged by a strip at its top, and kept in front while the screen lock holds it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/logger.h"
#include "platform/mfc/dialog.h"

namespace zorvik::cef {
class web_t;
}

// The dialog template of every browser dialog (the programs file it with their resources).
constexpr UINT IDD_WEB_DIALOG = 137;
// The icon a dialog shows until its creator gives it another.
constexpr WORD IDI_WEB_DIALOG = 190;
// The screen lock's timer: while it runs the dialog takes the front every tick.
constexpr UINT_PTR TIMER_SCREEN_LOCK = 1;
constexpr UINT screen_lock_interval_ms = 100;

class CefWebDlgBase : public CDialog {
 public:
  using text_callback_t = std::function<void(const std::string&)>;

  // The program's shell object and log, which every dialog creates its browser with and logs
  // to. Set once at start-up (tests set and clear it); null web: browsers are not created.
  static void set_shell(zorvik::cef::web_t* web, logger::log_callback_t log);

  CefWebDlgBase(const std::string& url, text_callback_t on_created, bool resizable, bool full_screen);
  ~CefWebDlgBase() override;

  // Restores or shows the window, brings it to the foreground and makes it topmost; with top
  // false it is made not topmost again.
  void bring_to_front(bool top);
  // Hides the window and makes it not topmost.
  virtual void hide();
  // Ends the dialog (hidden, not destroyed); the dialog "main" calls its close callback; a
  // running screen lock stops.
  void close_page();

  // Makes this dialog the owner of `page`, which then stays above it. The pages it owns are let
  // go, not destroyed, when this dialog goes.
  void own_page(const CefWebDlgBase& page);

  // The standard drag strip over a client rectangle: from start_x past its left edge to 35
  // pixels before its right edge, 50 pixels high along its top.
  static RECT standard_drag_strip(const RECT& client, int start_x);

  // The screen lock: timer 1 every 100 ms and m_bLocked; stopping kills the timer and clears
  // the flag.
  void start_screen_lock();
  void stop_screen_lock();

  // The function the shell calls once the browser exists: the creation callback with "1",
  // then the name the browser is filed under.
  std::function<std::string(CefBrowser*)> browser_created_function() const;

  BOOL PreTranslateMessage(MSG* msg) override;

  // The drag strip, relative to the window's top-left corner; all zero: none.
  RECT m_rcDrag{};
  std::string m_strUrl;
  // The page name, which the dialog's browser is filed under.
  std::string m_strName;
  text_callback_t m_fnCreated;
  // Called with "" when the dialog "main" closes.
  text_callback_t m_fnClose;
  POINT m_ptDragLast{};
  bool m_bDragging = false;
  // Mouse copies go to the drag strip's rules while set.
  int m_bDragEnabled = 1;
  // Set by the creator before the window is made.
  HICON m_hIcon = nullptr;
  bool m_bTaskbarIcon = false;
  bool m_bResizable = false;
  bool m_bFullScreen = false;
  // The screen lock holds the dialog (start_screen_lock / stop_screen_lock).
  bool m_bLocked = false;
  // The styles a maximise command re-applies: those a full-screen switch saved, else those in
  // force just before it.
  DWORD m_dwSavedStyle = 0;
  DWORD m_dwSavedExStyle = 0;
  bool m_bStylesSaved = false;

 protected:
  // Stores the name, URL and callbacks, creates the window from template 137, places it at
  // rect, sets the standard drag strip from drag_start_x unless full screen, and asks the shell
  // for the browser over the client area.
  // False when the window cannot be made or the engine refuses the browser (the window is then
  // destroyed).
  bool create_window(const RECT& rect, const std::string& name, const std::string& url, text_callback_t on_created,
                     text_callback_t on_close, int drag_start_x);

  // Whether a size change gives the window rounded corners.
  virtual bool has_rounded_corners() const { return true; }

  BOOL OnInitDialog() override;
  // The drag strip on the browser's mouse copies, Esc/Enter and Alt+F4, the system close and
  // maximise commands; everything else goes to the message maps.
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void OnTimer(UINT_PTR id);
  void OnKillFocus(HWND new_focus);
  void OnSetFocus(HWND old_focus);
  void OnLButtonDown(UINT flags, POINT point);
  void OnSize(UINT type, int cx, int cy);
  void OnClose();

  static zorvik::cef::web_t* shell_web();
  static const logger::log_callback_t& shell_log();
  // The shell's event handler (named-browser operations); null without a shell.
  static CefRefPtr<zorvik::cef::event_handler_t> browser_events();

 private:
  // The drag strip's rules for a mouse copy; false when the message goes on.
  bool handle_drag_message(UINT message, LPARAM lparam, LRESULT& result);
  void on_system_command(WPARAM command);
  void fit_browser_window(int cx, int cy);
  void round_corners();

  // The last size change other than a minimise was to the maximised state.
  bool sized_maximized_ = false;
  // Windows of the pages this dialog was made the owner of.
  std::vector<HWND> owned_pages_;

  DECLARE_MESSAGE_MAP()
};

// The program's front page (its visible main page) owns every other page dialog but the hidden
// "main", so that they stay above it while other programs' windows may still come between.
// Called with each dialog made and the dialogs open.
void link_to_front_page(const std::string& front_page, CefWebDlgBase& made,
                        const std::vector<std::shared_ptr<CefWebDlgBase>>& open);

// The same with the program's dialogs by page name.
template <class Dialog>
void link_to_front_page(const std::string& front_page, CefWebDlgBase& made,
                        locked_map_t<std::string, std::shared_ptr<Dialog>>& dialogs) {
  std::vector<std::shared_ptr<CefWebDlgBase>> open;
  for (const std::string& name : dialogs.keys()) {
    if (auto dialog = dialogs.find(name)) open.push_back(*dialog);
  }
  link_to_front_page(front_page, made, open);
}

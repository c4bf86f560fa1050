#pragma once
// Window objects: a CWnd is attached to one window of the GUI thread and handles its messages
// through WindowProc: the message maps of its class and its base classes, most derived first,
// then DefWindowProc.
//
// A message map is a table per class, written with the macros at the end of this file:
//
//   class CMyWnd : public CDialog { ... DECLARE_MESSAGE_MAP() };
//
//   BEGIN_MESSAGE_MAP(CMyWnd, CDialog)
//     ON_MESSAGE(WM_APP + 1, &CMyWnd::on_app)         // LRESULT on_app(WPARAM, LPARAM)
//     ON_REGISTERED_MESSAGE(L"name", &CMyWnd::on_name) // the same, for a registered message
//     ON_COMMAND(1001, &CMyWnd::on_command)           // void on_command(), WM_COMMAND id 1001
//     ON_WM_TIMER()                                   // void OnTimer(UINT_PTR id)
//     ON_WM_HOTKEY()                                  // void OnHotKey(UINT id, UINT modifiers, UINT vk)
//     ON_WM_CLOSE()                                   // void OnClose()
//   END_MESSAGE_MAP()
//
// The base handlers (CWnd::OnTimer, OnClose, OnHotKey) do the default processing of the message
// being handled (Default); WM_CLOSE's default destroys the window. When the window of the
// application's main window (CWinApp::m_pMainWnd) is destroyed, the message loop ends.
#include <functional>
#include <utility>
#include <vector>

#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/msg.h"
#include "platform/win/window.h"

class CWnd;

namespace mfc {

// One row of a message map: the message (or command id) it takes and the call of its handler.
struct message_entry {
  enum class kind { message, command, never };
  kind match = kind::never;
  UINT id = 0;
  std::function<LRESULT(CWnd&, WPARAM, LPARAM)> handler;
};

// A class's rows and the map of its base class (null for CWnd).
struct message_map {
  const message_map* base = nullptr;
  std::vector<message_entry> entries;
};

template <class T>
message_entry on_message(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
  return {message_entry::kind::message, message,
          [handler](CWnd& window, WPARAM wparam, LPARAM lparam) {
            return (static_cast<T&>(window).*handler)(wparam, lparam);
          }};
}

// The message registered under `name` (RegisterWindowMessageW); a row that never matches when
// the name cannot be registered.
UINT registered_message_id(const wchar_t* name);

template <class T>
message_entry on_registered_message(const wchar_t* name, LRESULT (T::*handler)(WPARAM, LPARAM)) {
  message_entry entry = on_message(registered_message_id(name), handler);
  if (entry.id == 0) entry.match = message_entry::kind::never;
  return entry;
}

template <class T>
message_entry on_command(UINT id, void (T::*handler)()) {
  return {message_entry::kind::command, id, [handler](CWnd& window, WPARAM, LPARAM) {
            (static_cast<T&>(window).*handler)();
            return LRESULT{0};
          }};
}

template <class T>
message_entry on_timer(void (T::*handler)(UINT_PTR)) {
  return {message_entry::kind::message, WM_TIMER, [handler](CWnd& window, WPARAM id, LPARAM) {
            (static_cast<T&>(window).*handler)(static_cast<UINT_PTR>(id));
            return LRESULT{0};
          }};
}

// WM_HOTKEY: wParam the hotkey id, lParam the modifiers (low word) and the virtual key (high word).
template <class T>
message_entry on_hotkey(void (T::*handler)(UINT, UINT, UINT)) {
  return {message_entry::kind::message, WM_HOTKEY, [handler](CWnd& window, WPARAM id, LPARAM keys) {
            (static_cast<T&>(window).*handler)(static_cast<UINT>(id), LOWORD(keys), HIWORD(keys));
            return LRESULT{0};
          }};
}

template <class T>
message_entry on_close(void (T::*handler)()) {
  return {message_entry::kind::message, WM_CLOSE, [handler](CWnd& window, WPARAM, LPARAM) {
            (static_cast<T&>(window).*handler)();
            return LRESULT{0};
          }};
}

// A row calling `call(window, wparam, lparam)` for `message`.
template <class Call>
message_entry message_row(UINT message, Call call) {
  return {message_entry::kind::message, message, std::move(call)};
}

// Mouse messages: wParam the key flags, lParam the client position.
inline POINT point_of(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

template <class T>
message_entry on_mouse(UINT message, void (T::*handler)(UINT, POINT)) {
  return message_row(message, [handler](CWnd& window, WPARAM flags, LPARAM position) {
    (static_cast<T&>(window).*handler)(static_cast<UINT>(flags), point_of(position));
    return LRESULT{0};
  });
}

template <class T>
message_entry on_size(void (T::*handler)(UINT, int, int)) {
  return message_row(WM_SIZE, [handler](CWnd& window, WPARAM type, LPARAM size) {
    (static_cast<T&>(window).*handler)(static_cast<UINT>(type), LOWORD(size), HIWORD(size));
    return LRESULT{0};
  });
}

template <class T>
message_entry on_erase_background(BOOL (T::*handler)(HDC)) {
  return message_row(WM_ERASEBKGND, [handler](CWnd& window, WPARAM dc, LPARAM) {
    return LRESULT{(static_cast<T&>(window).*handler)(reinterpret_cast<HDC>(dc))};
  });
}

template <class T>
message_entry on_get_min_max_info(void (T::*handler)(MINMAXINFO*)) {
  return message_row(WM_GETMINMAXINFO, [handler](CWnd& window, WPARAM, LPARAM info) {
    (static_cast<T&>(window).*handler)(reinterpret_cast<MINMAXINFO*>(info));
    return LRESULT{0};
  });
}

template <class T>
message_entry on_window_pos_changed(void (T::*handler)(WINDOWPOS*)) {
  return message_row(WM_WINDOWPOSCHANGED, [handler](CWnd& window, WPARAM, LPARAM position) {
    (static_cast<T&>(window).*handler)(reinterpret_cast<WINDOWPOS*>(position));
    return LRESULT{0};
  });
}

// WM_SYSCOMMAND: the command (wParam) and the cursor position (lParam).
template <class T>
message_entry on_sys_command(void (T::*handler)(UINT, LPARAM)) {
  return message_row(WM_SYSCOMMAND, [handler](CWnd& window, WPARAM command, LPARAM position) {
    (static_cast<T&>(window).*handler)(static_cast<UINT>(command), position);
    return LRESULT{0};
  });
}

// WM_KILLFOCUS (the window getting the focus) and WM_SETFOCUS (the window losing it).
template <class T>
message_entry on_focus(UINT message, void (T::*handler)(HWND)) {
  return message_row(message, [handler](CWnd& window, WPARAM other, LPARAM) {
    (static_cast<T&>(window).*handler)(reinterpret_cast<HWND>(other));
    return LRESULT{0};
  });
}

// WM_SETCURSOR: the window under the cursor, the hit-test code and the mouse message.
template <class T>
message_entry on_set_cursor(BOOL (T::*handler)(HWND, UINT, UINT)) {
  return message_row(WM_SETCURSOR, [handler](CWnd& window, WPARAM under, LPARAM codes) {
    return LRESULT{(static_cast<T&>(window).*handler)(reinterpret_cast<HWND>(under), LOWORD(codes), HIWORD(codes))};
  });
}

template <class T>
message_entry on_create(int (T::*handler)(CREATESTRUCTW*)) {
  return message_row(WM_CREATE, [handler](CWnd& window, WPARAM, LPARAM create) {
    return LRESULT{(static_cast<T&>(window).*handler)(reinterpret_cast<CREATESTRUCTW*>(create))};
  });
}

template <class T>
message_entry on_mouse_leave(void (T::*handler)()) {
  return message_row(WM_MOUSELEAVE, [handler](CWnd& window, WPARAM, LPARAM) {
    (static_cast<T&>(window).*handler)();
    return LRESULT{0};
  });
}

}  // namespace mfc

class CWnd {
 public:
  CWnd() = default;
  // Destroys the window when one is still attached.
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to `window`; null for a window no CWnd owns.
  static CWnd* FromHandlePermanent(HWND window);

  // The message maps, then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Offered every message posted to this window (or to a window below it) by the message
  // loop of run_application before it is dispatched; TRUE keeps the message from its window.
  virtual BOOL PreTranslateMessage(MSG* msg);

  BOOL DestroyWindow();
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  BOOL SetWindowPos(HWND insert_after, int x, int y, int width, int height, UINT flags);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const RECT* rect, BOOL repaint = TRUE);
  void GetWindowRect(RECT* rect) const;
  void GetClientRect(RECT* rect) const;
  void SetWindowText(LPCWSTR text);
  BOOL SetForegroundWindow();
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  // Remove, then add; with flags, SetWindowPos(SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | flags).
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC timer_proc = nullptr);
  BOOL KillTimer(UINT_PTR id);
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  HWND m_hWnd = nullptr;

 protected:
  // The default processing (DefWindowProc) of the message being handled.
  LRESULT Default();

  virtual const mfc::message_map* GetMessageMap() const;
  static const mfc::message_map& this_message_map();

  // The base handlers: the default processing of the message being handled.
  void OnTimer(UINT_PTR id);
  void OnClose();
  void OnHotKey(UINT id, UINT modifiers, UINT virtual_key);
  void OnSize(UINT type, int cx, int cy);
  BOOL OnEraseBkgnd(HDC dc);
  void OnWindowPosChanged(WINDOWPOS* position);
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnSysCommand(UINT command, LPARAM position);
  void OnKillFocus(HWND new_focus);
  void OnSetFocus(HWND old_focus);
  void OnLButtonDown(UINT flags, POINT point);
  void OnLButtonUp(UINT flags, POINT point);
  void OnMouseMove(UINT flags, POINT point);
  BOOL OnSetCursor(HWND window, UINT hit_test, UINT message);
  int OnCreate(CREATESTRUCTW* create);
  void OnMouseLeave();

  // Creates a window of the class every CWnd shares (its procedure is WindowProc); false when
  // the window cannot be made. GUI thread.
  BOOL CreateAttached(DWORD ex_style, DWORD style, int width, int height, CWnd* parent);

 private:
  static LRESULT class_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT route(UINT message, WPARAM wparam, LPARAM lparam);
  bool run_message_map(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
  void detach();

  MSG m_currentMsg;
};

// Message-map macros (see the top of this file).
#define DECLARE_MESSAGE_MAP()                                \
 protected:                                                  \
  static const ::mfc::message_map& this_message_map();      \
  const ::mfc::message_map* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(the_class, base_class)                                               \
  const ::mfc::message_map* the_class::GetMessageMap() const { return &this_message_map(); } \
  const ::mfc::message_map& the_class::this_message_map() {                                  \
    using this_class [[maybe_unused]] = the_class;                                           \
    static const ::mfc::message_map map{&base_class::this_message_map(), {

#define ON_MESSAGE(message, handler) ::mfc::on_message(message, handler),
#define ON_REGISTERED_MESSAGE(name, handler) ::mfc::on_registered_message(name, handler),
#define ON_COMMAND(id, handler) ::mfc::on_command(id, handler),
#define ON_WM_TIMER() ::mfc::on_timer(&this_class::OnTimer),
#define ON_WM_HOTKEY() ::mfc::on_hotkey(&this_class::OnHotKey),
#define ON_WM_CLOSE() ::mfc::on_close(&this_class::OnClose),
#define ON_WM_SIZE() ::mfc::on_size(&this_class::OnSize),                       // void OnSize(UINT, int, int)
#define ON_WM_ERASEBKGND() ::mfc::on_erase_background(&this_class::OnEraseBkgnd),  // BOOL OnEraseBkgnd(HDC)
#define ON_WM_GETMINMAXINFO() ::mfc::on_get_min_max_info(&this_class::OnGetMinMaxInfo),  // void (MINMAXINFO*)
#define ON_WM_WINDOWPOSCHANGED() ::mfc::on_window_pos_changed(&this_class::OnWindowPosChanged),
#define ON_WM_SYSCOMMAND() ::mfc::on_sys_command(&this_class::OnSysCommand),  // void OnSysCommand(UINT, LPARAM)
#define ON_WM_KILLFOCUS() ::mfc::on_focus(WM_KILLFOCUS, &this_class::OnKillFocus),  // void OnKillFocus(HWND)
#define ON_WM_SETFOCUS() ::mfc::on_focus(WM_SETFOCUS, &this_class::OnSetFocus),     // void OnSetFocus(HWND)
#define ON_WM_LBUTTONDOWN() ::mfc::on_mouse(WM_LBUTTONDOWN, &this_class::OnLButtonDown),  // void (UINT, POINT)
#define ON_WM_LBUTTONUP() ::mfc::on_mouse(WM_LBUTTONUP, &this_class::OnLButtonUp),
#define ON_WM_MOUSEMOVE() ::mfc::on_mouse(WM_MOUSEMOVE, &this_class::OnMouseMove),
#define ON_WM_SETCURSOR() ::mfc::on_set_cursor(&this_class::OnSetCursor),  // BOOL OnSetCursor(HWND, UINT, UINT)
#define ON_WM_CREATE() ::mfc::on_create(&this_class::OnCreate),             // int OnCreate(CREATESTRUCTW*)
#define ON_WM_MOUSELEAVE() ::mfc::on_mouse_leave(&this_class::OnMouseLeave),  // void OnMouseLeave()

#define END_MESSAGE_MAP() \
  }};                     \
  return map;             \
  }

/*
 * Binds Win32 windows to CWnd objects and routes their messages. CreateAttached creates the window
 * with the object as its creation parameter. On WM_CREATE, class_procedure records the handle and
 * object in a process-wide table, and every later message is looked up there and handed to route.
 * route saves the message in m_currentMsg for Default, then WindowProc walks the message maps from
 * the most derived class to CWnd and falls back to DefWindowProc. On WM_NCDESTROY the object is
 * detached, and losing the application's main window posts the quit message.
 */
#include "platform/mfc/wnd.h"

#include <mutex>
#include <unordered_map>

#include "platform/mfc/app.h"
#include "platform/win/gui_thread.h"

namespace {

// The class of every window a CWnd creates (the dialog class's name).
constexpr wchar_t window_class[] = L"#32770";

// Maps each attached window handle to its object; the mutex serializes every lookup and change of
// the map.
struct object_table {
  std::mutex mutex;
  std::unordered_map<HWND, CWnd*> objects;
};

// A function-local static, built on first use, so the table exists whenever a window procedure
// first needs it, whatever the order of static initialization.
object_table& objects() {
  static object_table table;
  return table;
}

// Overwrites any object already recorded for the handle.
void attach(HWND window, CWnd* object) {
  std::lock_guard lock(objects().mutex);
  objects().objects[window] = object;
}

// Erasing a handle that is not present does nothing, so forgetting twice is harmless.
void forget(HWND window) {
  std::lock_guard lock(objects().mutex);
  objects().objects.erase(window);
}

// A never row, as made for a name that could not be registered, matches nothing; a command row
// needs WM_COMMAND with its id in the low word of wParam.
bool matches(const mfc::message_entry& entry, UINT message, WPARAM wparam) {
  switch (entry.match) {
    case mfc::message_entry::kind::message: return entry.id == message;
    // Menus (0) and accelerators (1); control notifications carry other codes.
    case mfc::message_entry::kind::command:
      return message == WM_COMMAND && LOWORD(wparam) == entry.id && HIWORD(wparam) <= 1;
    case mfc::message_entry::kind::never: return false;
  }
  // Reached only for a kind value outside the enumeration.
  return false;
}

}  // namespace

UINT mfc::registered_message_id(const wchar_t* name) { return RegisterWindowMessageW(name); }

// The handle is copied first because DestroyWindow delivers WM_NCDESTROY through route, and detach
// clears m_hWnd. forget runs either way, so the table keeps no pointer to this object even when
// DestroyWindow did not get as far as WM_NCDESTROY.
CWnd::~CWnd() {
  const HWND window = m_hWnd;
  if (!window) return;
  ::DestroyWindow(window);
  forget(window);
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  std::lock_guard lock(objects().mutex);
  const auto found = objects().objects.find(window);
  return found == objects().objects.end() ? nullptr : found->second;
}

// Each class using DECLARE_MESSAGE_MAP overrides this, so run_message_map starts from the most
// derived map.
const mfc::message_map* CWnd::GetMessageMap() const { return &this_message_map(); }

// CWnd's own map has no rows and a null base, which ends the walk in run_message_map.
const mfc::message_map& CWnd::this_message_map() {
  static const mfc::message_map map;
  return map;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (run_message_map(message, wparam, lparam, result)) return result;
  return DefWindowProc(message, wparam, lparam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(m_hWnd, message, wparam, lparam);
}

// FALSE lets every message be dispatched normally.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Rows are tried in the order written within each map, and maps from the most derived class to
// CWnd. Only the first matching row runs, so a derived row hides a row for the same message
// further down the chain.
bool CWnd::run_message_map(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  for (const mfc::message_map* map = GetMessageMap(); map; map = map->base) {
    for (const auto& entry : map->entries) {
      if (!matches(entry, message, wparam)) continue;
      result = entry.handler(*this, wparam, lparam);
      return true;
    }
  }
  return false;
}

// Uses the message route saved, not fresh arguments, so a derived handler that calls a base
// handler gets the default processing of the same message with its original wParam and lParam.
LRESULT CWnd::Default() {
  return DefWindowProc(m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

// Each base handler ignores its decoded arguments and defers to Default. The BOOL and int variants
// pass on DefWindowProc's result; for example, OnCreate returns what DefWindowProc gives for
// WM_CREATE.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnHotKey(UINT, UINT, UINT) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
BOOL CWnd::OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnKillFocus(HWND) { Default(); }
void CWnd::OnSetFocus(HWND) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnLButtonUp(UINT, POINT) { Default(); }
void CWnd::OnMouseMove(UINT, POINT) { Default(); }
BOOL CWnd::OnSetCursor(HWND, UINT, UINT) { return static_cast<BOOL>(Default()); }
int CWnd::OnCreate(CREATESTRUCTW*) { return static_cast<int>(Default()); }
void CWnd::OnMouseLeave() { Default(); }

// Messages before WM_CREATE, such as WM_NCCREATE, find no object and go straight to
// DefWindowProcW. WM_CREATE itself reaches the handlers because the object is attached before the
// lookup below. A window created without a creation parameter never gets an object.
LRESULT CWnd::class_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (auto* object = static_cast<CWnd*>(create->lpCreateParams)) {
      object->m_hWnd = window;
      attach(window, object);
    }
  }
  CWnd* object = FromHandlePermanent(window);
  if (!object) return ::DefWindowProcW(window, message, wparam, lparam);
  return object->route(message, wparam, lparam);
}

LRESULT CWnd::route(UINT message, WPARAM wparam, LPARAM lparam) {
  // Handlers can send messages to their own window, which re-enters route. Restoring the outer
  // message afterwards keeps Default in the outer handler working on its own message.
  const MSG outer = m_currentMsg;
  m_currentMsg = MSG{m_hWnd, message, wparam, lparam, 0, {}};
  const LRESULT result = WindowProc(message, wparam, lparam);
  m_currentMsg = outer;
  // Detaching only after WindowProc lets handlers of WM_NCDESTROY still use the object and its
  // handle.
  if (message == WM_NCDESTROY) detach();
  return result;
}

// Clearing m_hWnd makes DestroyWindow return FALSE and stops the destructor from destroying the
// window again. Only the application's main window ends the message loop.
void CWnd::detach() {
  forget(m_hWnd);
  m_hWnd = nullptr;
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    PostQuitMessage(0);
  }
}

// The class is registered on every call; from the second call on, RegisterClassExW returns 0 and
// that is ignored. Passing this as the creation parameter is what class_procedure reads on
// WM_CREATE. The window starts at (0, 0).
BOOL CWnd::CreateAttached(DWORD ex_style, DWORD style, int width, int height, CWnd* parent) {
  WNDCLASSEXW shared_class;
  shared_class.lpfnWndProc = &CWnd::class_procedure;
  shared_class.hInstance = GetModuleHandleW(nullptr);
  shared_class.lpszClassName = window_class;
  RegisterClassExW(&shared_class);  // 0 once registered
  return CreateWindowExW(ex_style, window_class, L"", style, 0, 0, width, height,
                         parent ? parent->m_hWnd : nullptr, nullptr, GetModuleHandleW(nullptr),
                         this) != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

BOOL CWnd::SetWindowPos(HWND insert_after, int x, int y, int width, int height, UINT flags) {
  return ::SetWindowPos(m_hWnd, insert_after, x, y, width, height, flags);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

// Turns edges into a size: {10, 20, 110, 70} moves to x 10, y 20 with width 100 and height 50.
void CWnd::MoveWindow(const RECT* rect, BOOL repaint) {
  MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }

namespace {

// Works on the word at index (GWL_STYLE or GWL_EXSTYLE). Bits in remove are cleared before add is
// OR-ed in, so a bit in both ends up set: before 0b0110, remove 0b0100, add 0b0001 gives 0b0011.
// An unchanged value returns FALSE and skips both calls; zero flags skip only SetWindowPos.
BOOL modify_style(HWND window, int index, DWORD remove, DWORD add, UINT flags) {
  const auto before = static_cast<DWORD>(GetWindowLongW(window, index));
  const DWORD after = (before & ~remove) | add;
  if (after == before) return FALSE;
  SetWindowLongW(window, index, static_cast<LONG>(after));
  if (flags) SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | flags);
  return TRUE;
}

}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  return modify_style(m_hWnd, GWL_STYLE, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return modify_style(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC timer_proc) {
  return ::SetTimer(m_hWnd, id, elapse_ms, timer_proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageW(m_hWnd, message, wparam, lparam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::SendMessageW(m_hWnd, message, wparam, lparam);
}

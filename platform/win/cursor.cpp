/*
 * Keeps the current cursor and, for each window, the cursor SetCursor last showed on it, all under
 * one mutex in a function-local static. SetCursor records the cursor on the window holding the
 * capture, or else the window last passed to note_mouse_window, and notifies the presenter.
 * cursor_of prefers that recorded cursor and falls back to the class cursor. class_cursor_changed
 * drops the record so the new class cursor shows, and drop_cursor_of forgets a destroyed window. A
 * standard cursor's handle is its number.
 */
#include "platform/win/cursor.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

// LoadCursorW accepts every number in this range, not only the IDC_* values named in cursor.h.
constexpr std::uintptr_t first_standard_cursor = 32512;
constexpr std::uintptr_t last_standard_cursor = 32651;

struct cursor_state {
  std::mutex mutex;
  HCURSOR current = nullptr;
  HWND mouse_window = nullptr;
  std::unordered_map<HWND, HCURSOR> shown;  // set by SetCursor, over the class cursor
};

cursor_state& state() {
  static cursor_state instance;
  return instance;
}

void tell_cursor_changed(HWND window) {
  tell_presenter_soon([window](window_presenter& p) { p.cursor_changed(window); });
}

}  // namespace

void drop_cursor_of(HWND window) {
  std::lock_guard lock(state().mutex);
  state().shown.erase(window);
  if (state().mouse_window == window) state().mouse_window = nullptr;
}

void class_cursor_changed(HWND window) {
  {
    std::lock_guard lock(state().mutex);
    state().shown.erase(window);
  }
  tell_cursor_changed(window);
}

LRESULT set_class_cursor(HWND window, WPARAM wparam, LPARAM lparam) {
  // The parent answers WM_SETCURSOR first, and a nonzero reply ends it. The class cursor is set
  // only in the client area (HTCLIENT in lparam's low word) and only when the class has one;
  // otherwise FALSE.
  if (HWND parent = GetAncestor(window, GA_PARENT); parent && SendMessageW(parent, WM_SETCURSOR, wparam, lparam)) {
    return TRUE;
  }
  const auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCL_HCURSOR));
  if (LOWORD(static_cast<std::uintptr_t>(lparam)) != HTCLIENT || !cursor) return FALSE;
  SetCursor(cursor);
  return TRUE;
}

void note_mouse_window(HWND window) {
  std::lock_guard lock(state().mutex);
  state().mouse_window = window;
}

}  // namespace win::detail

using win::detail::state;

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
  // Example: IDC_HAND is 32649, which is in range, so the handle is 32649. Any non-null module
  // gives null.
  const auto number = reinterpret_cast<std::uintptr_t>(name);
  if (module || number < win::detail::first_standard_cursor ||
      number > win::detail::last_standard_cursor) {
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(number);
}

HCURSOR SetCursor(HCURSOR cursor) {
  HWND window = GetCapture();
  HCURSOR previous = nullptr;
  {
    std::lock_guard lock(state().mutex);
    previous = std::exchange(state().current, cursor);
    // The capture window wins over the mouse window. A window that is not local changes only the
    // current cursor, and nothing is recorded or notified.
    if (!window) window = state().mouse_window;
    if (!win::detail::is_local_window(window)) window = nullptr;
    if (window) state().shown[window] = cursor;
  }
  // The notice is sent after the lock is released.
  if (window) win::detail::tell_cursor_changed(window);
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard lock(state().mutex);
  return state().current;
}

namespace win {

HCURSOR cursor_for_css_name(std::string_view css_name) {
  static const std::map<std::string, LPCWSTR, std::less<>> standard = {
      {"default", IDC_ARROW},       {"auto", IDC_ARROW},          {"text", IDC_IBEAM},
      {"vertical-text", IDC_IBEAM}, {"wait", IDC_WAIT},           {"progress", IDC_APPSTARTING},
      {"crosshair", IDC_CROSS},     {"cell", IDC_CROSS},          {"pointer", IDC_HAND},
      {"help", IDC_HELP},           {"move", IDC_SIZEALL},        {"all-scroll", IDC_SIZEALL},
      {"not-allowed", IDC_NO},      {"no-drop", IDC_NO},          {"ew-resize", IDC_SIZEWE},
      {"e-resize", IDC_SIZEWE},     {"w-resize", IDC_SIZEWE},     {"col-resize", IDC_SIZEWE},
      {"ns-resize", IDC_SIZENS},    {"n-resize", IDC_SIZENS},     {"s-resize", IDC_SIZENS},
      {"row-resize", IDC_SIZENS},   {"nwse-resize", IDC_SIZENWSE}, {"nw-resize", IDC_SIZENWSE},
      {"se-resize", IDC_SIZENWSE},  {"nesw-resize", IDC_SIZENESW}, {"ne-resize", IDC_SIZENESW},
      {"sw-resize", IDC_SIZENESW},
  };
  auto it = standard.find(css_name);
  // std::less<> lets a string_view be looked up directly. A name not in the map, such as "grab",
  // gives IDC_ARROW, 32512.
  return LoadCursorW(nullptr, it == standard.end() ? IDC_ARROW : it->second);
}

HCURSOR cursor_of(HWND window) {
  if (!win::detail::is_local_window(window)) return nullptr;
  {
    std::lock_guard lock(state().mutex);
    if (auto it = state().shown.find(window); it != state().shown.end()) return it->second;
  }
  // With no SetCursor record, the window shows its class cursor.
  return reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCL_HCURSOR));
}

}  // namespace win

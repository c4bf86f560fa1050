// Window classes and procedures: registering classes, class longs (the class's cursor), calling
// a window's procedure, the default procedure and subclassing.
#include <utility>

#include "platform/win/detail/text_case.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/detail/window_table.h"
#include "platform/win/messages.h"
#include "platform/win/resources.h"

namespace win::detail {
namespace {

// Origin of the message the GUI thread is handling.
thread_local message_origin handled_origin;

// Window procedure for a message, copied out of the table.
window_procedure procedure_of(HWND window) {
  // window_procedure{} is the value handed to read_window for a window the table lacks, so an
  // unknown window yields an empty procedure and dispatch_to_window falls back to DefWindowProcW.
  return read_window(window, window_procedure{},
                     [](const window_record& record) { return record.procedure; });
}

// WM_SETICON: the previous icon of that size.
LRESULT set_icon(HWND window, WPARAM size, HICON icon) {
  HICON previous = nullptr;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return 0;
    // Only ICON_BIG selects the big slot; every other size value, ICON_SMALL included, replaces
    // the small icon.
    HICON& slot = size == ICON_BIG ? record->big_icon : record->small_icon;
    previous = std::exchange(slot, icon);
  }
  // The presenter is told only after the table mutex is released, and not at all for an unknown
  // window, which returns 0 above.
  tell_presenter([window](window_presenter& p) { p.icon_changed(window); });
  return reinterpret_cast<LRESULT>(previous);
}

// WM_SETTEXT: the window's title.
LRESULT set_text(HWND window, LPCWSTR text) {
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return FALSE;
    // A null text pointer is stored as an empty title rather than rejected.
    record->title = text ? text : L"";
  }
  tell_presenter([window](window_presenter& p) { p.text_changed(window); });
  return TRUE;
}

}  // namespace

LRESULT dispatch_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                           message_origin origin) {
  // The outer origin is saved and put back, so a procedure that sends another message sees that
  // message's origin, and its own origin again once the inner call returns.
  const message_origin outer = std::exchange(handled_origin, origin);
  auto procedure = procedure_of(window);
  const LRESULT result = procedure ? procedure(window, message, wparam, lparam)
                                   : DefWindowProcW(window, message, wparam, lparam);
  handled_origin = outer;
  return result;
}

}  // namespace win::detail

using namespace win::detail;

// A null name yields the address of a static byte as a non-null handle for the executable; any
// named module gives null.
HINSTANCE GetModuleHandleW(LPCWSTR module_name) {
  // Any non-null value names the executable; nothing reads through it.
  static const char executable_marker = 0;
  return module_name ? nullptr
                     : reinterpret_cast<HINSTANCE>(const_cast<char*>(&executable_marker));
}

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (!window_class || !window_class->lpszClassName || !*window_class->lpszClassName) return 0;
  std::lock_guard lock(table().mutex);
  // Class names are keyed case-insensitively through lower_case, so registering "Main" after
  // "MAIN" fails with 0, while the record keeps the spelling first given.
  const auto key = lower_case(window_class->lpszClassName);
  if (table().classes.contains(key)) return 0;
  table().classes[key] = {window_class->lpszClassName, window_class->lpfnWndProc,
                          window_class->hCursor};
  // The atom is derived from the class count, not stored: after the third registration it is
  // 0xC000 + 3 = 0xC003, and at 0x4000 classes it wraps back to 0xC000.
  return static_cast<ATOM>(0xC000 + table().classes.size() % 0x4000);
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (!class_name) return FALSE;
  std::lock_guard lock(table().mutex);
  // The instance is ignored; the result is TRUE only when a class with that case-folded name was
  // registered.
  return table().classes.erase(lower_case(class_name)) > 0;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
  // Only the cursor index is kept; any other index, an unknown window or a class since
  // unregistered reads as 0.
  if (index != GCL_HCURSOR) return 0;
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  if (!record) return 0;
  auto it = table().classes.find(lower_case(record->class_name));
  return it == table().classes.end() ? 0 : reinterpret_cast<ULONG_PTR>(it->second.cursor);
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  if (index != GCL_HCURSOR) return 0;
  // Runs on the GUI thread: windows of the class are gathered under the table mutex and
  // class_cursor_changed is called for each only after it is released; the previous cursor is
  // returned.
  return on_gui([=]() -> ULONG_PTR {
    ULONG_PTR previous = 0;
    std::vector<HWND> of_class;
    {
      std::lock_guard lock(table().mutex);
      auto* record = table().find(window);
      if (!record) return 0;
      const auto key = lower_case(record->class_name);
      auto it = table().classes.find(key);
      if (it == table().classes.end()) return 0;
      previous = reinterpret_cast<ULONG_PTR>(it->second.cursor);
      it->second.cursor = reinterpret_cast<HCURSOR>(value);
      for (const auto& [handle, other] : table().windows) {
        if (lower_case(other.class_name) == key) of_class.push_back(handle);
      }
    }
    for (HWND other : of_class) class_cursor_changed(other);
    return previous;
  });
}

DWORD GetClassLongW(HWND window, int index) {
  return static_cast<DWORD>(GetClassLongPtrW(window, index));
}

DWORD SetClassLongW(HWND window, int index, LONG value) {
  // The LONG passes through DWORD, so -1 reaches SetClassLongPtrW as 0xFFFFFFFF rather than as a
  // negative value, and the previous value comes back cut to 32 bits.
  return static_cast<DWORD>(SetClassLongPtrW(window, index, static_cast<DWORD>(value)));
}

// Unhandled messages return 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off, so SC_CLOSE with any of those bits set
      // still closes.
      switch (wparam & 0xFFF0) {
        // Closing goes through WM_CLOSE so the window's own procedure may refuse; only the default
        // handling above destroys the window.
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SETTEXT: return set_text(window, reinterpret_cast<LPCWSTR>(lparam));
    case WM_GETTEXT:
      return GetWindowTextW(window, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_SETICON: return set_icon(window, wparam, reinterpret_cast<HICON>(lparam));
    // Every point is reported as client area.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SETCURSOR: return set_class_cursor(window, wparam, lparam);
    case WM_QUERYENDSESSION: return TRUE;
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  // A null procedure is treated as the default procedure, matching dispatch_to_window.
  return procedure ? procedure(window, message, wparam, lparam)
                   : DefWindowProcW(window, message, wparam, lparam);
}

namespace win {

// handled_origin is per thread and only describes a message while dispatch_to_window is running on
// this thread.
bool message_from_other_process() { return detail::handled_origin.other_process; }

DWORD message_sender_process() { return detail::handled_origin.sender; }

window_procedure subclass_window(HWND window, window_procedure procedure) {
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  if (!record) return {};
  record->raw_procedure = nullptr;
  auto previous = std::exchange(record->procedure, std::move(procedure));
  // The replaced procedure is returned so the caller can chain to it; a window that had none
  // yields DefWindowProcW, and an unknown window yields an empty procedure with nothing changed.
  return previous ? previous : window_procedure(DefWindowProcW);
}

}  // namespace win

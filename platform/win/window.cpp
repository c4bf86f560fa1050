// Windows: creation, parent and owner, styles and window longs, text, foreground and focus,
// finding and enumerating. The table itself is window_table.cpp; showing, positions and classes
// have files of their own.
#include "platform/win/window.h"

#include <unistd.h>

#include <utility>

#include "platform/win/detail/remote.h"
#include "platform/win/detail/text_case.h"
#include "platform/win/detail/window_numbers.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/detail/window_show_state.h"
#include "platform/win/detail/window_table.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

// Lengths are compared first, so texts of different sizes are rejected without lowering either.
bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && lower_case(a) == lower_case(b);
}

HWND handle_from_number(std::uint32_t number) {
  // A handle is the window number itself cast to a pointer: number 7 becomes HWND 0x7, and no
  // memory lies behind it.
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number));
}

// Moves the focus: WM_KILLFOCUS to the window losing it, then WM_SETFOCUS to the one getting it.
// Returns the window that had it.
HWND move_focus(HWND window) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(table().mutex);
    // The table's focus changes under the lock before any message goes out, so a procedure calling
    // GetFocus during WM_KILLFOCUS already sees the new window.
    previous = std::exchange(table().focus, window);
  }
  // Focusing the window that already has the focus sends no messages.
  if (previous == window) return previous;
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // The focus is checked again because the WM_KILLFOCUS handler may have moved it elsewhere; in
  // that case the new window gets no WM_SETFOCUS.
  if (window && GetFocus() == window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

// Styles go through LONG and come back sign-extended, so WS_POPUP (0x80000000) reads as a negative
// LONG_PTR. GWLP_HWNDPARENT gives a child's parent and otherwise the owner. Unknown indexes read
// 0.
LONG_PTR read_long(const window_record& record, int index) {
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(record.style);
    case GWL_EXSTYLE: return static_cast<LONG>(record.ex_style);
    case GWLP_USERDATA: return record.user_data;
    case GWLP_ID: return record.id;
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(record.parent ? record.parent : record.owner);
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record.raw_procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(record.instance);
    default: return 0;
  }
}

// Returns the old value as read_long reports it, or 0 for a missing window or an unknown index,
// which change nothing. The record changes under the lock, and the presenter is told only after
// the lock is released.
LONG_PTR set_long(HWND window, int index, LONG_PTR value) {
  LONG_PTR previous = 0;
  bool visibility_changed = false;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return 0;
    previous = read_long(*record, index);
    switch (index) {
      case GWL_STYLE:
        // Notes whether WS_VISIBLE flipped (old 0x10000000, new 0 counts as a flip), so the
        // presenter hears visibility_changed before style_changed.
        visibility_changed = (record->style ^ static_cast<DWORD>(value)) & WS_VISIBLE;
        record->style = static_cast<DWORD>(value);
        break;
      case GWL_EXSTYLE:
        record->ex_style = static_cast<DWORD>(value);
        // This runs only for top-level windows, since an extended style change may move a window
        // into or out of the topmost band.
        if (!record->parent) keep_topmost_band_first();
        break;
      case GWLP_USERDATA: record->user_data = value; break;
      case GWLP_ID: record->id = value; break;
      case GWLP_HWNDPARENT:
        // Only a top-level window takes an owner this way. For a child the value is ignored, but
        // the old value is still returned and parent_changed is still sent.
        if (!record->parent) record->owner = unless_desktop(reinterpret_cast<HWND>(value));
        break;
      case GWLP_WNDPROC: {
        auto procedure = reinterpret_cast<WNDPROC>(value);
        record->raw_procedure = procedure;
        // A null procedure leaves an empty window_procedure rather than one wrapping a null
        // pointer.
        record->procedure = procedure ? window_procedure(procedure) : window_procedure{};
        break;
      }
      default: return 0;
    }
  }
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    tell_presenter([window, visibility_changed](window_presenter& p) {
      if (visibility_changed) p.visibility_changed(window);
      p.style_changed(window);
    });
  }
  if (index == GWLP_HWNDPARENT) {
    tell_presenter([window](window_presenter& p) { p.parent_changed(window); });
  }
  return previous;
}

bool matches(const window_record& record, LPCWSTR class_name, LPCWSTR window_name) {
  // A null class or title matches any window; when both are given, both must match, ignoring case.
  if (class_name && !same_text_ignoring_case(record.class_name, class_name)) return false;
  if (window_name && !same_text_ignoring_case(record.title, window_name)) return false;
  return true;
}

int copy_text(const std::wstring& text, LPWSTR buffer, int max_count) {
  // Copies at most max_count - 1 characters and terminates them: a 10-character title into a
  // 4-slot buffer gives 3 characters and returns 3. A null buffer or a non-positive size writes
  // nothing.
  if (!buffer || max_count <= 0) return 0;
  const int count = std::min(static_cast<int>(text.size()), max_count - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = L'\0';
  return count;
}

// Sets one of the window's shell flags and lets the presenter apply it.
bool set_shell_flag(HWND window, bool window_record::*flag) {
  // Runs on the GUI thread and gives false when the window is not in the table.
  return on_gui([window, flag] {
    {
      std::lock_guard lock(table().mutex);
      auto* record = table().find(window);
      if (!record) return false;
      // The flag is only set here and never cleared.
      record->*flag = true;
    }
    tell_presenter([window](window_presenter& p) { p.style_changed(window); });
    return true;
  });
}

}  // namespace

void record_focus(HWND window) {
  const HWND focus = GetFocus();
  // The focus is left alone when it already rests on the window or on a window whose root is this
  // one; otherwise the focus messages are sent.
  if (focus == window || (window && focus && GetAncestor(focus, GA_ROOT) == window)) return;
  move_focus(window);
}

void record_foreground(HWND window) {
  // This only records the window; unlike SetForegroundWindow, the presenter is not told.
  std::lock_guard lock(table().mutex);
  table().foreground = window;
}

bool remove_taskbar_tab(HWND window) { return set_shell_flag(window, &window_record::off_taskbar); }

bool place_on_desktop(HWND window, bool desktop_coordinates) {
  // The coordinate flag is set first, and if that fails on_desktop stays unset.
  if (desktop_coordinates && !set_shell_flag(window, &window_record::in_desktop_coordinates)) return false;
  return set_shell_flag(window, &window_record::on_desktop);
}

}  // namespace win::detail

using namespace win::detail;

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  // A desktop parent becomes null before anything else, so it counts as no parent and no owner.
  parent = unless_desktop(parent);
  return on_gui([=]() -> HWND {
    const auto coordinate = [](int value) { return value == CW_USEDEFAULT ? 0 : value; };
    // The number is taken before the class is checked, so a failed creation still uses one up.
    const HWND window = handle_from_number(allocate_window_number());
    {
      std::lock_guard lock(table().mutex);
      auto& t = table();
      auto found = class_name ? t.classes.find(lower_case(class_name)) : t.classes.end();
      if (found == t.classes.end()) return nullptr;
      const bool child = style & WS_CHILD;
      // A child needs an existing parent; a top-level window may have none, but an owner that is
      // given must exist.
      if (child && !t.find(parent)) return nullptr;
      if (!child && parent && !t.find(parent)) return nullptr;
      window_record record;
      record.class_name = found->second.name;
      record.title = window_name ? window_name : L"";
      record.parent = child ? parent : nullptr;
      record.owner = child ? nullptr : parent;
      // WS_VISIBLE is removed, so the window is hidden during WM_CREATE and is shown afterwards
      // through ShowWindow.
      record.style = style & ~WS_VISIBLE;
      record.ex_style = ex_style;
      const int left = clamped_position(coordinate(x));
      const int top = clamped_position(coordinate(y));
      // For a 100 by 50 window at (10, 20), with no clamping applied, the rectangle is {10, 20,
      // 110, 70}.
      record.rect = {left, top, left + clamped_extent(coordinate(width)), top + clamped_extent(coordinate(height))};
      // The menu argument serves as a child's id; a top-level window stores id 0.
      record.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
      record.instance = instance;
      record.raw_procedure = found->second.procedure;
      if (record.raw_procedure) record.procedure = record.raw_procedure;
      auto& siblings = child ? t.find(parent)->children : t.top_levels;
      // A new window goes to the front of its sibling list, the front being what GetTopWindow and
      // FindWindowExW visit first.
      siblings.insert(siblings.begin(), window);
      t.windows.emplace(window, std::move(record));
      if (!child) keep_topmost_band_first();
    }
    // CREATESTRUCTW carries the caller's x and y unchanged (including CW_USEDEFAULT), while
    // negative sizes are raised to 0.
    CREATESTRUCTW create{param, instance, menu, parent, std::max(height, 0), std::max(width, 0), y,
                         x, static_cast<LONG>(style), window_name, class_name, ex_style};
    // WM_CREATE is sent after the lock is released, so the procedure may call back into the table.
    if (SendMessageW(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
      destroy_window(window);
      return nullptr;
    }
    update_max_size(window);
    // The window is checked again because the procedure may have destroyed it during WM_CREATE; in
    // that case null is returned below.
    if ((style & WS_VISIBLE) && win::detail::is_local_window(window)) {
      ShowWindow(window, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    return win::detail::is_local_window(window) ? window : nullptr;
  });
}

BOOL IsWindowEnabled(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return !(record.style & WS_DISABLED); });
}

BOOL EnableWindow(HWND window, BOOL enable) {
  // The style is read before the window is checked; a window not of this process returns FALSE and
  // changes nothing. Otherwise the result is whether it was disabled before.
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  const BOOL was_disabled = (style & WS_DISABLED) ? TRUE : FALSE;
  if (!win::detail::is_local_window(window)) return FALSE;
  SetWindowLongW(window, GWL_STYLE,
                 static_cast<LONG>(enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED)));
  return was_disabled;
}

HWND GetParent(HWND window) {
  // A top-level window's owner is returned only with WS_POPUP; an owned overlapped window gives
  // null.
  return read_window(window, HWND{nullptr}, [](const window_record& record) {
    if (record.parent) return record.parent;
    return (record.style & WS_POPUP) ? record.owner : nullptr;
  });
}

HWND SetParent(HWND child, HWND new_parent) {
  new_parent = unless_desktop(new_parent);
  return on_gui([=]() -> HWND {
    HWND previous = nullptr;
    {
      std::lock_guard lock(table().mutex);
      auto& t = table();
      auto* record = t.find(child);
      if (!record || (new_parent && !t.find(new_parent))) return nullptr;
      // Walks up from the new parent: reaching the child would make it its own ancestor, so
      // nothing changes and null is returned.
      for (HWND up = new_parent; up; up = t.find(up)->parent) {
        if (up == child) return nullptr;  // would make a cycle
      }
      previous = record->parent;
      // siblings_of follows the record's current parent, so the window leaves the old list before
      // the parent changes and joins the front of the new list after.
      std::erase(t.siblings_of(*record), child);
      record->parent = new_parent;
      // Gaining a parent drops the owner, while a window made top-level keeps whatever owner it
      // had.
      if (new_parent) record->owner = nullptr;
      t.siblings_of(*record).insert(t.siblings_of(*record).begin(), child);
      if (!new_parent) keep_topmost_band_first();
    }
    tell_presenter([child](window_presenter& p) { p.parent_changed(child); });
    return previous;
  });
}

// The lock is held for the whole walk. GA_ROOT follows parents only and stops at a parent no
// longer in the table. GA_ROOTOWNER follows the parent, else the owner, until neither is in the
// table. Unknown flags give null.
HWND GetAncestor(HWND window, UINT flags) {
  std::lock_guard lock(table().mutex);
  auto& t = table();
  auto* record = t.find(window);
  if (!record) return nullptr;
  switch (flags) {
    case GA_PARENT: return record->parent;
    case GA_ROOT:
      while (record->parent && t.find(record->parent)) {
        window = record->parent;
        record = t.find(window);
      }
      return window;
    case GA_ROOTOWNER:
      for (;;) {
        HWND up = record->parent ? record->parent : record->owner;
        auto* next = t.find(up);
        if (!next) return window;
        window = up;
        record = next;
      }
    default: return nullptr;
  }
}

HWND GetWindow(HWND window, UINT command) {
  std::lock_guard lock(table().mutex);
  auto& t = table();
  auto* record = t.find(window);
  if (!record) return nullptr;
  if (command == GW_OWNER) return record->owner;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
  // The list holds the window itself, so GW_HWNDFIRST and GW_HWNDLAST never see it empty.
  const auto& siblings = t.siblings_of(*record);
  auto at = std::find(siblings.begin(), siblings.end(), window);
  switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return at + 1 < siblings.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV: return at != siblings.begin() ? *(at - 1) : nullptr;
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND parent) {
  std::lock_guard lock(table().mutex);
  if (!parent) return table().top_levels.empty() ? nullptr : table().top_levels.front();
  auto* record = table().find(parent);
  return record && !record->children.empty() ? record->children.front() : nullptr;
}

// Nothing is queued for painting: these calls only report whether the window belongs to this
// process.
BOOL UpdateWindow(HWND window) { return win::detail::is_local_window(window); }

BOOL InvalidateRect(HWND window, const RECT*, BOOL) { return win::detail::is_local_window(window); }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!win::detail::is_local_window(window)) return FALSE;
  // The title changes only through the message, so success is the procedure's non-zero result.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  return read_window(window, 0, [=](const window_record& record) {
    return copy_text(record.title, buffer, max_count);
  });
}

int GetWindowTextLengthW(HWND window) {
  return read_window(window, 0,
                     [](const window_record& record) { return static_cast<int>(record.title.size()); });
}

int GetClassNameW(HWND window, LPWSTR buffer, int max_count) {
  return read_window(window, 0, [=](const window_record& record) {
    return copy_text(record.class_name, buffer, max_count);
  });
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  return read_window(window, LONG_PTR{0},
                     [index](const window_record& record) { return read_long(record, index); });
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  return on_gui([=] { return set_long(window, index, value); });
}

LONG GetWindowLongW(HWND window, int index) {
  // Truncated to 32 bits, so pointer-sized user data loses its high half.
  return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  // Styles are widened as unsigned, so WS_POPUP stays 0x80000000 rather than becoming a negative
  // 64-bit value; other indexes keep their sign, so user data of -1 stays -1.
  const bool unsigned_bits = index == GWL_STYLE || index == GWL_EXSTYLE;
  const LONG_PTR wide = unsigned_bits ? static_cast<LONG_PTR>(static_cast<DWORD>(value)) : value;
  return static_cast<LONG>(SetWindowLongPtrW(window, index, wide));
}

BOOL SetForegroundWindow(HWND window) {
  // The root becomes the foreground, so a child brings its top-level ancestor forward. The table
  // is updated on the calling thread, and the presenter is told on the GUI thread.
  const HWND root = GetAncestor(window, GA_ROOT);
  if (!root) return FALSE;
  {
    std::lock_guard lock(table().mutex);
    table().foreground = root;
  }
  on_gui([root] {
    tell_presenter([root](window_presenter& p) { p.activated(root); });
    return 0;
  });
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard lock(table().mutex);
  return table().foreground;
}

HWND SetActiveWindow(HWND window) {
  const HWND previous = GetForegroundWindow();
  // The old foreground window may be null even when the call succeeds.
  return SetForegroundWindow(window) ? previous : nullptr;
}

HWND GetActiveWindow() { return GetForegroundWindow(); }

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

HWND GetDesktopWindow() { return desktop_window; }

HWND GetShellWindow() { return nullptr; }

HWND SetFocus(HWND window) {
  // A null window clears the focus. A visible root that is not in the foreground is brought
  // forward first, so the focus lands in the active window.
  if (window && !in_table(window)) return nullptr;
  return on_gui([window] {
    const HWND root = GetAncestor(window, GA_ROOT);
    if (root && IsWindowVisible(root) && GetForegroundWindow() != root) SetForegroundWindow(root);
    return move_focus(window);
  });
}

HWND GetFocus() {
  std::lock_guard lock(table().mutex);
  return table().focus;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  if (HWND local = FindWindowExW(nullptr, nullptr, class_name, window_name)) return local;
  return find_remote_window(class_name, window_name);
}

HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name) {
  std::lock_guard lock(table().mutex);
  auto& t = table();
  const std::vector<HWND>* list = &t.top_levels;
  if (parent) {
    auto* record = t.find(parent);
    if (!record) return nullptr;
    list = &record->children;
  }
  auto start = list->begin();
  if (child_after) {
    start = std::find(list->begin(), list->end(), child_after);
    // A child_after that is not in the list ends the search with null instead of starting over
    // from the front.
    if (start == list->end()) return nullptr;
    ++start;
  }
  for (auto it = start; it != list->end(); ++it) {
    if (matches(*t.find(*it), class_name, window_name)) return *it;
  }
  return nullptr;
}

namespace {

// Works on a copy, so callbacks may create or destroy windows; each window is checked to still
// exist first. The result is TRUE even when a callback stops early, and FALSE only when no
// callback is given.
BOOL enumerate(std::vector<HWND> windows, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  for (HWND window : windows) {
    if (win::detail::is_local_window(window) && !callback(window, param)) break;
  }
  return TRUE;
}

void collect_descendants(HWND parent, std::vector<HWND>& out) {
  // Depth-first, each child followed by its own descendants, with every child list read under its
  // own lock, so the result is assembled piece by piece.
  for (HWND child : read_window(parent, std::vector<HWND>{},
                                [](const window_record& record) { return record.children; })) {
    out.push_back(child);
    collect_descendants(child, out);
  }
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
  std::vector<HWND> windows;
  {
    std::lock_guard lock(table().mutex);
    windows = table().top_levels;
  }
  return enumerate(std::move(windows), callback, param);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param) {
  std::vector<HWND> windows;
  collect_descendants(parent, windows);
  return enumerate(std::move(windows), callback, param);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  DWORD process = win::detail::is_local_window(window) ? static_cast<DWORD>(getpid()) : remote_window_process(window);
  if (process_id) *process_id = process;
  // One GUI thread per process: the process id stands for its thread.
  return process;
}

namespace win {

bool attach_to_desktop(HWND window, desktop_place place) {
  return detail::place_on_desktop(window, place == desktop_place::desktop_coordinates);
}

bool attached_to_desktop(HWND window) {
  // A window with no state reads as not attached.
  const auto state = detail::state_of(window);
  return state && state->on_desktop;
}

}  // namespace win

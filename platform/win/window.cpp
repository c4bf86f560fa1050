#include "platform/win/window.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/win/detail/window_numbers.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/hotkey_registry.h"
#include "platform/win/detail/remote.h"
#include "platform/win/detail/text_case.h"
#include "platform/win/detail/tray_registry.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/cursor.h"
#include "platform/win/gdi.h"
#include "platform/win/resources.h"
#include "platform/win/gui_thread.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"

namespace win::detail {

// WM_ERASEBKGND with the window's DC: what the procedure draws there is the window's background.
void erase_background(HWND window) {
  HDC dc = GetDC(window);
  SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(window, dc);
}

namespace {

// X keeps window positions and sizes in 16 bits. The table keeps every window within them, so
// outside numbers never overflow an edge here nor reach X as something it refuses.
constexpr int max_window_coordinate = 32767;
int clamped_position(int value) { return std::clamp(value, -max_window_coordinate - 1, max_window_coordinate); }
int clamped_extent(int value) { return std::clamp(value, 0, max_window_coordinate); }

// What the presenter may read, and the rest.
struct window_record : window_state {
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  WNDPROC raw_procedure = nullptr;  // set when the procedure is a plain function
  window_procedure procedure;
  std::vector<HWND> children;  // z-order, topmost first
  bool destroying = false;
  RECT normal_rect;  // where a restore puts a minimised or maximised window
  bool restore_to_maximized = false;  // minimised from maximised
};

struct window_class {
  std::wstring name;
  WNDPROC procedure = nullptr;
  HCURSOR cursor = nullptr;
};

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && lower_case(a) == lower_case(b);
}

// The table. Its mutex guards the data only: procedures and the presenter are always called
// after it is released.
class window_table {
 public:
  std::mutex mutex;
  std::unordered_map<HWND, window_record> windows;
  std::vector<HWND> top_levels;  // z-order, topmost first
  std::map<std::wstring, window_class> classes;  // by lower-case name
  HWND foreground = nullptr;
  HWND focus = nullptr;
  window_presenter* presenter = nullptr;

  window_record* find(HWND window) {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
  }
  std::vector<HWND>& siblings_of(const window_record& record) {
    if (record.parent) {
      if (auto* parent = find(record.parent)) return parent->children;
    }
    return top_levels;
  }
};

window_table& table() {
  static window_table instance;
  return instance;
}

// Origin of the message the GUI thread is handling.
thread_local message_origin handled_origin;

// Reads from a window under the lock; `fallback` when it does not exist.
template <class Result, class Read>
Result read_window(HWND window, Result fallback, Read read) {
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  return record ? read(*record) : fallback;
}

// Runs a change on the GUI thread (waiting for it from other threads).
template <class Change>
auto on_gui(Change change) -> decltype(change()) {
  using result = decltype(change());
  if (on_gui_thread()) return change();
  result value{};
  if (!run_on_gui_thread([&] { value = change(); })) return result{};
  return value;
}

// Below every window number: never a window of the table.
const HWND desktop_window = reinterpret_cast<HWND>(std::uintptr_t{0x10});

bool in_table(HWND window) {
  return read_window(window, false, [](const window_record&) { return true; });
}

// A parent or owner named as the desktop means none.
HWND unless_desktop(HWND window) { return window == desktop_window ? nullptr : window; }

RECT desktop_rect() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

HWND handle_from_number(std::uint32_t number) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number));
}

void place_in_z_order(std::vector<HWND>& list, HWND window, HWND insert_after) {
  std::erase(list, window);
  if (insert_after == HWND_BOTTOM) {
    list.push_back(window);
    return;
  }
  auto after = std::find(list.begin(), list.end(), insert_after);
  if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST ||
      insert_after == HWND_NOTOPMOST || after == list.end()) {
    list.insert(list.begin(), window);
  } else {
    list.insert(after + 1, window);
  }
}

// Top-level windows with WS_EX_TOPMOST stay above the others.
void keep_topmost_band_first() {
  auto& t = table();
  std::stable_partition(t.top_levels.begin(), t.top_levels.end(), [&t](HWND window) {
    auto* record = t.find(window);
    return record && (record->ex_style & WS_EX_TOPMOST);
  });
}

// Window procedure for a message, copied out of the table.
window_procedure procedure_of(HWND window) {
  return read_window(window, window_procedure{},
                     [](const window_record& record) { return record.procedure; });
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

enum class show_state { normal, minimized, maximized };

show_state show_state_of(DWORD style) {
  if (style & WS_MINIMIZE) return show_state::minimized;
  return (style & WS_MAXIMIZE) ? show_state::maximized : show_state::normal;
}

DWORD style_bits_of(show_state state) {
  switch (state) {
    case show_state::minimized: return WS_MINIMIZE;
    case show_state::maximized: return WS_MAXIMIZE;
    default: return 0;
  }
}

// WM_SIZE of the window's state and client size (none while minimised), then the background of
// the new size.
void send_size(HWND window, const RECT& rect) {
  const show_state state = show_state_of(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)));
  if (state == show_state::minimized) {
    SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
    return;
  }
  const auto width = static_cast<WORD>(rect.right - rect.left);
  const auto height = static_cast<WORD>(rect.bottom - rect.top);
  SendMessageW(window, WM_SIZE, state == show_state::maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
               MAKELPARAM(width, height));
  erase_background(window);
}

void tell_window_pos_changed(HWND window, const RECT& rect, UINT flags, HWND insert_after = nullptr) {
  WINDOWPOS changed{window, insert_after, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, flags};
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
}

// Sets or clears WS_VISIBLE; WM_SHOWWINDOW and the presenter hear of a change. Returns whether
// the window was visible before.
bool flip_visible(HWND window, bool visible) {
  bool was_visible = false;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return false;
    was_visible = record->style & WS_VISIBLE;
    record->style = visible ? (record->style | WS_VISIBLE) : (record->style & ~WS_VISIBLE);
  }
  if (was_visible == visible) return was_visible;
  SendMessageW(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
  return was_visible;
}

RECT rect_of(HWND window) {
  return read_window(window, RECT{}, [](const window_record& record) { return record.rect; });
}

// As flip_visible, and WM_WINDOWPOSCHANGED tells a change; a window shown gets its background.
bool set_visible(HWND window, bool visible) {
  const bool was_visible = flip_visible(window, visible);
  if (was_visible == visible) return was_visible;
  tell_window_pos_changed(window, rect_of(window), SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                                                       (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  if (visible) erase_background(window);
  return was_visible;
}

void send_geometry_messages(HWND window, const RECT& before, const RECT& after) {
  if (before.left != after.left || before.top != after.top) {
    SendMessageW(window, WM_MOVE, 0,
                 MAKELPARAM(static_cast<WORD>(after.left), static_cast<WORD>(after.top)));
  }
  const LONG width = after.right - after.left;
  const LONG height = after.bottom - after.top;
  if (width != before.right - before.left || height != before.bottom - before.top) {
    send_size(window, after);
  }
}

// The largest size WM_GETMINMAXINFO left the window, if it lowered the screen's size.
std::optional<SIZE> ask_max_size(HWND window) {
  const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MINMAXINFO info;
  info.ptMaxSize = info.ptMaxTrackSize = {screen.cx, screen.cy};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const SIZE largest{std::min(info.ptMaxSize.x, info.ptMaxTrackSize.x), std::min(info.ptMaxSize.y, info.ptMaxTrackSize.y)};
  if (largest.cx >= screen.cx && largest.cy >= screen.cy) return std::nullopt;
  return SIZE{std::clamp(largest.cx, 1, screen.cx), std::clamp(largest.cy, 1, screen.cy)};
}

// Asks a top-level window for its largest size and tells the presenter when it changed.
void update_max_size(HWND window) {
  if (GetAncestor(window, GA_PARENT)) return;
  const std::optional<SIZE> largest = ask_max_size(window);
  bool changed = false;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return;
    const auto& known = record->max_size;
    changed = known.has_value() != largest.has_value() ||
              (known && (known->cx != largest->cx || known->cy != largest->cy));
    record->max_size = largest;
  }
  if (changed) tell_presenter([window](window_presenter& p) { p.style_changed(window); });
}

// A maximised window covers its monitor's work area, no larger than it accepts.
RECT maximized_rect(HWND window) {
  MONITORINFO info;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return desktop_rect();
  RECT rect = info.rcWork;
  const auto largest = read_window(window, std::optional<SIZE>{}, [](const window_record& record) { return record.max_size; });
  if (largest) {
    rect.right = std::min<LONG>(rect.right, rect.left + largest->cx);
    rect.bottom = std::min<LONG>(rect.bottom, rect.top + largest->cy);
  }
  return rect;
}

// SW_RESTORE: a minimised window returns to maximised when it was maximised before.
show_state state_after_restore(HWND window) {
  return read_window(window, show_state::normal, [](const window_record& record) {
    const bool back_to_maximized = (record.style & WS_MINIMIZE) && record.restore_to_maximized;
    return back_to_maximized ? show_state::maximized : show_state::normal;
  });
}

// Shows the window minimised, maximised or normal: the normal rectangle is kept while it is
// not normal; every change of state reaches the window as WM_SIZE. Returns whether the window
// was visible before.
bool enter_show_state(HWND window, show_state next) {
  const RECT maximized = next == show_state::maximized ? maximized_rect(window) : RECT{};
  bool was_visible = false;
  show_state previous = show_state::normal;
  RECT before;
  RECT after;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return false;
    was_visible = record->style & WS_VISIBLE;
    previous = show_state_of(record->style);
    before = record->rect;
    if (previous != next) {
      if (previous == show_state::normal) record->normal_rect = record->rect;
      if (next == show_state::minimized) record->restore_to_maximized = previous == show_state::maximized;
      if (next == show_state::maximized) record->rect = maximized;
      if (next == show_state::normal) record->rect = record->normal_rect;
      record->style = (record->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | style_bits_of(next);
    }
    record->style |= WS_VISIBLE;
    after = record->rect;
  }
  if (!was_visible) SendMessageW(window, WM_SHOWWINDOW, TRUE, 0);
  if (!was_visible || previous != next) tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
  const bool moved = !same_rect(before, after);
  // A maximised window's size is the window manager's to give.
  if (moved && next == show_state::normal) tell_presenter([window](window_presenter& p) { p.geometry_changed(window); });
  const UINT shown = was_visible ? 0 : SWP_SHOWWINDOW;
  if (moved || shown) tell_window_pos_changed(window, after, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | shown);
  if (before.left != after.left || before.top != after.top) {
    SendMessageW(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(after.left), static_cast<WORD>(after.top)));
  }
  if (previous != next || moved) {
    send_size(window, after);
  } else if (!was_visible) {
    erase_background(window);
  }
  return was_visible;
}

// Moves the focus: WM_KILLFOCUS to the window losing it, then WM_SETFOCUS to the one getting it.
// Returns the window that had it.
HWND move_focus(HWND window) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(table().mutex);
    previous = std::exchange(table().focus, window);
  }
  if (previous == window) return previous;
  if (previous) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window && GetFocus() == window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

// WM_WINDOWPOSCHANGING: the procedure may change what is asked (SWP_NOMOVE, SWP_NOSIZE...).
WINDOWPOS ask_window_pos(HWND window, WINDOWPOS asked) {
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&asked));
  return asked;
}

BOOL apply_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);

void forget_window(HWND window) {
  std::lock_guard lock(table().mutex);
  auto& t = table();
  auto* record = t.find(window);
  if (!record) return;
  std::erase(t.siblings_of(*record), window);
  std::erase(t.top_levels, window);
  if (t.foreground == window) t.foreground = nullptr;
  if (t.focus == window) t.focus = nullptr;
  t.windows.erase(window);
}

BOOL destroy_window(HWND window) {
  std::vector<HWND> owned;
  std::vector<HWND> children;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record || record->destroying) return FALSE;
    record->destroying = true;
    children = record->children;
    for (const auto& [handle, other] : table().windows) {
      if (other.owner == window && !other.parent) owned.push_back(handle);
    }
  }
  for (HWND other : owned) destroy_window(other);
  set_visible(window, false);
  SendMessageW(window, WM_DESTROY, 0, 0);
  for (HWND child : children) destroy_window(child);
  SendMessageW(window, WM_NCDESTROY, 0, 0);
  gui_queue::instance().kill_timers_of(reinterpret_cast<std::uintptr_t>(window));
  drop_hotkeys_of(window);
  drop_tray_icons_of(window);
  tell_presenter([window](window_presenter& p) { p.destroyed(window); });
  drop_gdi_of(window);
  drop_cursor_of(window);
  drop_mouse_tracking(window);
  forget_window(window);
  return TRUE;
}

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
        visibility_changed = (record->style ^ static_cast<DWORD>(value)) & WS_VISIBLE;
        record->style = static_cast<DWORD>(value);
        break;
      case GWL_EXSTYLE:
        record->ex_style = static_cast<DWORD>(value);
        if (!record->parent) keep_topmost_band_first();
        break;
      case GWLP_USERDATA: record->user_data = value; break;
      case GWLP_ID: record->id = value; break;
      case GWLP_HWNDPARENT:
        if (!record->parent) record->owner = unless_desktop(reinterpret_cast<HWND>(value));
        break;
      case GWLP_WNDPROC: {
        auto procedure = reinterpret_cast<WNDPROC>(value);
        record->raw_procedure = procedure;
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
  if (class_name && !same_text_ignoring_case(record.class_name, class_name)) return false;
  if (window_name && !same_text_ignoring_case(record.title, window_name)) return false;
  return true;
}

int copy_text(const std::wstring& text, LPWSTR buffer, int max_count) {
  if (!buffer || max_count <= 0) return 0;
  const int count = std::min(static_cast<int>(text.size()), max_count - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = L'\0';
  return count;
}

bool activating(int command) {
  return command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
         command == SW_RESTORE || command == SW_SHOWDEFAULT;
}

}  // namespace

void set_window_presenter(window_presenter* presenter) {
  std::lock_guard lock(table().mutex);
  table().presenter = presenter;
}

void tell_presenter(const std::function<void(window_presenter&)>& notify) {
  window_presenter* presenter = nullptr;
  {
    std::lock_guard lock(table().mutex);
    presenter = table().presenter;
  }
  if (presenter) notify(*presenter);
}

void tell_presenter_soon(std::function<void(window_presenter&)> notify) {
  if (on_gui_thread()) {
    tell_presenter(notify);
  } else {
    post_to_gui_thread([notify = std::move(notify)] { tell_presenter(notify); });
  }
}

std::optional<window_state> state_of(HWND window) {
  return read_window(window, std::optional<window_state>{}, [](const window_record& record) {
    return std::optional<window_state>(static_cast<const window_state&>(record));
  });
}

void record_user_show_state(HWND window, bool iconic, bool zoomed) {
  const auto current = read_window(window, std::optional<show_state>{}, [](const window_record& record) {
    const bool shown_top_level = !record.parent && (record.style & WS_VISIBLE);
    return shown_top_level ? std::optional(show_state_of(record.style)) : std::nullopt;
  });
  if (!current) return;
  const show_state next = iconic ? show_state::minimized : zoomed ? show_state::maximized : show_state::normal;
  if (next == *current) return;
  if (next != show_state::maximized || *current == show_state::minimized) {
    enter_show_state(window, next);
    return;
  }
  // Maximised from outside: the window decides.
  SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  if (!IsZoomed(window)) tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
}

void record_focus(HWND window) {
  const HWND focus = GetFocus();
  if (focus == window || (window && focus && GetAncestor(focus, GA_ROOT) == window)) return;
  move_focus(window);
}

void record_foreground(HWND window) {
  std::lock_guard lock(table().mutex);
  table().foreground = window;
}

namespace {

// Sets one of the window's shell flags and lets the presenter apply it.
bool set_shell_flag(HWND window, bool window_record::*flag) {
  return on_gui([window, flag] {
    {
      std::lock_guard lock(table().mutex);
      auto* record = table().find(window);
      if (!record) return false;
      record->*flag = true;
    }
    tell_presenter([window](window_presenter& p) { p.style_changed(window); });
    return true;
  });
}

}  // namespace

bool remove_taskbar_tab(HWND window) { return set_shell_flag(window, &window_record::off_taskbar); }

bool place_on_desktop(HWND window) { return set_shell_flag(window, &window_record::on_desktop); }

void record_user_geometry(HWND window, const RECT& rect) {
  RECT before;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record || record->parent) return;
    before = record->rect;
  }
  const WINDOWPOS asked = ask_window_pos(
      window, {window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE});
  RECT after = before;
  if (!(asked.flags & SWP_NOMOVE)) after = {asked.x, asked.y, asked.x + after.right - after.left, asked.y + after.bottom - after.top};
  if (!(asked.flags & SWP_NOSIZE)) {
    after.right = after.left + std::max(asked.cx, 0);
    after.bottom = after.top + std::max(asked.cy, 0);
  }
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return;
    record->rect = after;
  }
  // Kept where it was: the window goes back.
  if (after.left != rect.left || after.top != rect.top || after.right != rect.right || after.bottom != rect.bottom) {
    tell_presenter([window](window_presenter& p) { p.geometry_changed(window); });
  }
  if (after.left != before.left || after.top != before.top || after.right != before.right ||
      after.bottom != before.bottom) {
    tell_window_pos_changed(window, after, asked.flags);
    send_geometry_messages(window, before, after);
  }
}

void destroy_all_windows() {
  std::vector<HWND> top_levels;
  {
    std::lock_guard lock(table().mutex);
    top_levels = table().top_levels;
  }
  for (HWND window : top_levels) destroy_window(window);
}

LRESULT dispatch_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                           message_origin origin) {
  const message_origin outer = std::exchange(handled_origin, origin);
  auto procedure = procedure_of(window);
  const LRESULT result = procedure ? procedure(window, message, wparam, lparam)
                                   : DefWindowProcW(window, message, wparam, lparam);
  handled_origin = outer;
  return result;
}

}  // namespace win::detail

using namespace win::detail;

namespace {

// WM_SETCURSOR: a child's parent may set the cursor first; over the client area the class's
// cursor shows, when the class has one.
LRESULT set_class_cursor(HWND window, WPARAM wparam, LPARAM lparam) {
  if (HWND parent = GetAncestor(window, GA_PARENT); parent && SendMessageW(parent, WM_SETCURSOR, wparam, lparam)) {
    return TRUE;
  }
  const auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCL_HCURSOR));
  if (LOWORD(static_cast<std::uintptr_t>(lparam)) != HTCLIENT || !cursor) return FALSE;
  SetCursor(cursor);
  return TRUE;
}

// WM_SETICON: the previous icon of that size.
LRESULT set_icon(HWND window, WPARAM size, HICON icon) {
  HICON previous = nullptr;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return 0;
    HICON& slot = size == ICON_BIG ? record->big_icon : record->small_icon;
    previous = std::exchange(slot, icon);
  }
  tell_presenter([window](window_presenter& p) { p.icon_changed(window); });
  return reinterpret_cast<LRESULT>(previous);
}

}  // namespace

HINSTANCE GetModuleHandleW(LPCWSTR module_name) {
  // Any non-null value names the executable; nothing reads through it.
  static const char executable_marker = 0;
  return module_name ? nullptr
                     : reinterpret_cast<HINSTANCE>(const_cast<char*>(&executable_marker));
}

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (!window_class || !window_class->lpszClassName || !*window_class->lpszClassName) return 0;
  std::lock_guard lock(table().mutex);
  const auto key = lower_case(window_class->lpszClassName);
  if (table().classes.contains(key)) return 0;
  table().classes[key] = {window_class->lpszClassName, window_class->lpfnWndProc,
                          window_class->hCursor};
  return static_cast<ATOM>(0xC000 + table().classes.size() % 0x4000);
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (!class_name) return FALSE;
  std::lock_guard lock(table().mutex);
  return table().classes.erase(lower_case(class_name)) > 0;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  parent = unless_desktop(parent);
  return on_gui([=]() -> HWND {
    const auto coordinate = [](int value) { return value == CW_USEDEFAULT ? 0 : value; };
    const HWND window = handle_from_number(allocate_window_number());
    {
      std::lock_guard lock(table().mutex);
      auto& t = table();
      auto found = class_name ? t.classes.find(lower_case(class_name)) : t.classes.end();
      if (found == t.classes.end()) return nullptr;
      const bool child = style & WS_CHILD;
      if (child && !t.find(parent)) return nullptr;
      if (!child && parent && !t.find(parent)) return nullptr;
      window_record record;
      record.class_name = found->second.name;
      record.title = window_name ? window_name : L"";
      record.parent = child ? parent : nullptr;
      record.owner = child ? nullptr : parent;
      record.style = style & ~WS_VISIBLE;
      record.ex_style = ex_style;
      const int left = clamped_position(coordinate(x));
      const int top = clamped_position(coordinate(y));
      record.rect = {left, top, left + clamped_extent(coordinate(width)), top + clamped_extent(coordinate(height))};
      record.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
      record.instance = instance;
      record.raw_procedure = found->second.procedure;
      if (record.raw_procedure) record.procedure = record.raw_procedure;
      auto& siblings = child ? t.find(parent)->children : t.top_levels;
      siblings.insert(siblings.begin(), window);
      t.windows.emplace(window, std::move(record));
      if (!child) keep_topmost_band_first();
    }
    CREATESTRUCTW create{param, instance, menu, parent, std::max(height, 0), std::max(width, 0), y,
                         x, static_cast<LONG>(style), window_name, class_name, ex_style};
    if (SendMessageW(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
      destroy_window(window);
      return nullptr;
    }
    update_max_size(window);
    if ((style & WS_VISIBLE) && win::detail::is_local_window(window)) {
      ShowWindow(window, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    return win::detail::is_local_window(window) ? window : nullptr;
  });
}

BOOL DestroyWindow(HWND window) {
  return on_gui([window] { return destroy_window(window); });
}

bool win::detail::is_local_window(HWND window) {
  if (window == desktop_window) return true;
  return read_window(window, FALSE, [](const window_record&) { return TRUE; });
}

BOOL IsWindow(HWND window) {
  if (win::detail::is_local_window(window)) return TRUE;
  return window && remote_window_process(window) != 0;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard lock(table().mutex);
  for (auto* record = table().find(window); record; record = table().find(record->parent)) {
    if (!(record->style & WS_VISIBLE)) return FALSE;
    if (!record->parent) return TRUE;
  }
  return FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return !(record.style & WS_DISABLED); });
}

BOOL EnableWindow(HWND window, BOOL enable) {
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  const BOOL was_disabled = (style & WS_DISABLED) ? TRUE : FALSE;
  if (!win::detail::is_local_window(window)) return FALSE;
  SetWindowLongW(window, GWL_STYLE,
                 static_cast<LONG>(enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED)));
  return was_disabled;
}

BOOL IsIconic(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return (record.style & WS_MINIMIZE) != 0; });
}

BOOL IsZoomed(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return (record.style & WS_MAXIMIZE) != 0; });
}

HWND GetParent(HWND window) {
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
      for (HWND up = new_parent; up; up = t.find(up)->parent) {
        if (up == child) return nullptr;  // would make a cycle
      }
      previous = record->parent;
      std::erase(t.siblings_of(*record), child);
      record->parent = new_parent;
      if (new_parent) record->owner = nullptr;
      t.siblings_of(*record).insert(t.siblings_of(*record).begin(), child);
      if (!new_parent) keep_topmost_band_first();
    }
    tell_presenter([child](window_presenter& p) { p.parent_changed(child); });
    return previous;
  });
}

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

struct HDWP__ {
  std::vector<WINDOWPOS> moves;
};

namespace {

std::mutex batches_mutex;
std::vector<std::unique_ptr<HDWP__>> live_batches;

// The live batch `batch`, or the end; batches_mutex held.
auto find_batch(HDWP batch) {
  return std::find_if(live_batches.begin(), live_batches.end(), [batch](const auto& live) { return live.get() == batch; });
}

// Takes the batch out of the live ones; null when it is not one.
std::unique_ptr<HDWP__> take_batch(HDWP batch) {
  std::lock_guard lock(batches_mutex);
  auto it = find_batch(batch);
  if (it == live_batches.end()) return nullptr;
  auto taken = std::move(*it);
  live_batches.erase(it);
  return taken;
}

}  // namespace

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) return nullptr;
  auto batch = std::make_unique<HDWP__>();
  batch->moves.reserve(static_cast<std::size_t>(count));
  std::lock_guard lock(batches_mutex);
  return live_batches.emplace_back(std::move(batch)).get();
}

HDWP DeferWindowPos(HDWP batch, HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  if (!win::detail::is_local_window(window)) {
    take_batch(batch);
    return nullptr;
  }
  std::lock_guard lock(batches_mutex);
  if (find_batch(batch) == live_batches.end()) return nullptr;
  batch->moves.push_back({window, insert_after, x, y, width, height, flags});
  return batch;
}

BOOL EndDeferWindowPos(HDWP batch) {
  const auto taken = take_batch(batch);
  if (!taken) return FALSE;
  BOOL all = TRUE;
  for (const auto& move : taken->moves) {
    if (!SetWindowPos(move.hwnd, move.hwndInsertAfter, move.x, move.y, move.cx, move.cy, move.flags)) all = FALSE;
  }
  return all;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height,
                  UINT flags) {
  return on_gui([=]() -> BOOL {
    if (!in_table(window)) return FALSE;
    if (!(flags & SWP_NOSIZE)) update_max_size(window);
    const WINDOWPOS asked = ask_window_pos(window, {window, insert_after, x, y, width, height, flags});
    return apply_window_pos(window, asked.hwndInsertAfter, asked.x, asked.y, asked.cx, asked.cy, asked.flags);
  });
}

namespace win::detail {
namespace {

BOOL apply_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  {
    RECT before;
    RECT after;
    bool z_changed = false;
    bool style_changed = false;
    {
      std::lock_guard lock(table().mutex);
      auto& t = table();
      auto* record = t.find(window);
      if (!record) return FALSE;
      before = record->rect;
      after = before;
      if (!(flags & SWP_NOMOVE)) {
        after.right += clamped_position(x) - after.left;
        after.bottom += clamped_position(y) - after.top;
        after.left = clamped_position(x);
        after.top = clamped_position(y);
      }
      if (!(flags & SWP_NOSIZE)) {
        after.right = after.left + clamped_extent(width);
        after.bottom = after.top + clamped_extent(height);
      }
      record->rect = after;
      if (!(flags & SWP_NOZORDER)) {
        if (!record->parent && insert_after == HWND_TOPMOST) {
          style_changed = !(record->ex_style & WS_EX_TOPMOST);
          record->ex_style |= WS_EX_TOPMOST;
        } else if (!record->parent &&
                   (insert_after == HWND_NOTOPMOST || insert_after == HWND_BOTTOM)) {
          style_changed = record->ex_style & WS_EX_TOPMOST;
          record->ex_style &= ~WS_EX_TOPMOST;
        }
        auto& siblings = t.siblings_of(*record);
        const auto previous_order = siblings;
        place_in_z_order(siblings, window, insert_after);
        if (!record->parent) keep_topmost_band_first();
        z_changed = previous_order != siblings;
      }
    }
    const bool moved_or_sized = !same_rect(before, after);
    if (moved_or_sized) tell_presenter([window](window_presenter& p) { p.geometry_changed(window); });
    if (style_changed) tell_presenter([window](window_presenter& p) { p.style_changed(window); });
    if (z_changed) tell_presenter([window](window_presenter& p) { p.z_order_changed(window); });
    const bool shown = (flags & SWP_SHOWWINDOW) && !flip_visible(window, true);
    const bool hidden = (flags & SWP_HIDEWINDOW) && flip_visible(window, false);
    if (moved_or_sized || z_changed || style_changed || shown || hidden || (flags & SWP_FRAMECHANGED)) {
      tell_window_pos_changed(window, after, flags, insert_after);
    }
    send_geometry_messages(window, before, after);
    const bool resized = after.right - after.left != before.right - before.left ||
                         after.bottom - after.top != before.bottom - before.top;
    if (shown && !resized) erase_background(window);
    return TRUE;
  }
}

}  // namespace
}  // namespace win::detail

BOOL ShowWindow(HWND window, int command) {
  if (!win::detail::is_local_window(window)) return remote_show(window, command).value_or(FALSE);
  return on_gui([=]() -> BOOL {
    if (!in_table(window)) return FALSE;
    BOOL was_visible = FALSE;
    switch (command) {
      case SW_HIDE: was_visible = set_visible(window, false); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE: was_visible = enter_show_state(window, show_state::minimized); break;
      case SW_SHOWMAXIMIZED: was_visible = enter_show_state(window, show_state::maximized); break;
      case SW_SHOWNORMAL: was_visible = enter_show_state(window, show_state::normal); break;
      case SW_RESTORE: was_visible = enter_show_state(window, state_after_restore(window)); break;
      default: was_visible = set_visible(window, true); break;
    }
    if (activating(command) && !GetAncestor(window, GA_PARENT)) SetForegroundWindow(window);
    return was_visible;
  });
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  if (window == desktop_window) {
    *rect = desktop_rect();
    return TRUE;
  }
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  if (!record) return FALSE;
  *rect = record->rect;
  for (auto* up = table().find(record->parent); up; up = table().find(up->parent)) {
    rect->left += up->rect.left;
    rect->right += up->rect.left;
    rect->top += up->rect.top;
    rect->bottom += up->rect.top;
  }
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  if (window == desktop_window) {
    *rect = desktop_rect();
    return TRUE;
  }
  return read_window(window, FALSE, [rect](const window_record& record) {
    *rect = {0, 0, record.rect.right - record.rect.left, record.rect.bottom - record.rect.top};
    return TRUE;
  });
}

BOOL ScreenToClient(HWND window, POINT* point) {
  RECT rect;
  if (!point || !GetWindowRect(window, &rect)) return FALSE;
  point->x -= rect.left;
  point->y -= rect.top;
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  RECT rect;
  if (!point || !GetWindowRect(window, &rect)) return FALSE;
  point->x += rect.left;
  point->y += rect.top;
  return TRUE;
}

BOOL BringWindowToTop(HWND window) {
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL UpdateWindow(HWND window) { return win::detail::is_local_window(window); }

BOOL InvalidateRect(HWND window, const RECT*, BOOL) { return win::detail::is_local_window(window); }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!win::detail::is_local_window(window)) return FALSE;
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
  return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  const bool unsigned_bits = index == GWL_STYLE || index == GWL_EXSTYLE;
  const LONG_PTR wide = unsigned_bits ? static_cast<LONG_PTR>(static_cast<DWORD>(value)) : value;
  return static_cast<LONG>(SetWindowLongPtrW(window, index, wide));
}

BOOL SetForegroundWindow(HWND window) {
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
  return SetForegroundWindow(window) ? previous : nullptr;
}

HWND GetActiveWindow() { return GetForegroundWindow(); }

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

HWND GetDesktopWindow() { return desktop_window; }

HWND GetShellWindow() { return nullptr; }

HWND SetFocus(HWND window) {
  if (window && !in_table(window)) return nullptr;
  return on_gui([window] {
    const HWND root = GetAncestor(window, GA_ROOT);
    if (root && IsWindowVisible(root) && GetForegroundWindow() != root) SetForegroundWindow(root);
    return move_focus(window);
  });
}

namespace win {

bool message_from_other_process() { return handled_origin.other_process; }

DWORD message_sender_process() { return handled_origin.sender; }

}  // namespace win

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
    if (start == list->end()) return nullptr;
    ++start;
  }
  for (auto it = start; it != list->end(); ++it) {
    if (matches(*t.find(*it), class_name, window_name)) return *it;
  }
  return nullptr;
}

namespace {

BOOL enumerate(std::vector<HWND> windows, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  for (HWND window : windows) {
    if (win::detail::is_local_window(window) && !callback(window, param)) break;
  }
  return TRUE;
}

void collect_descendants(HWND parent, std::vector<HWND>& out) {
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

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lparam);
      {
        std::lock_guard lock(table().mutex);
        auto* record = table().find(window);
        if (!record) return FALSE;
        record->title = text ? text : L"";
      }
      tell_presenter([window](window_presenter& p) { p.text_changed(window); });
      return TRUE;
    }
    case WM_GETTEXT:
      return GetWindowTextW(window, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_SETICON: return set_icon(window, wparam, reinterpret_cast<HICON>(lparam));
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SETCURSOR: return set_class_cursor(window, wparam, lparam);
    case WM_QUERYENDSESSION: return TRUE;
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  return procedure ? procedure(window, message, wparam, lparam)
                   : DefWindowProcW(window, message, wparam, lparam);
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
  if (index != GCL_HCURSOR) return 0;
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  if (!record) return 0;
  auto it = table().classes.find(lower_case(record->class_name));
  return it == table().classes.end() ? 0 : reinterpret_cast<ULONG_PTR>(it->second.cursor);
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  if (index != GCL_HCURSOR) return 0;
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
  return static_cast<DWORD>(SetClassLongPtrW(window, index, static_cast<DWORD>(value)));
}

namespace win {

window_procedure subclass_window(HWND window, window_procedure procedure) {
  std::lock_guard lock(table().mutex);
  auto* record = table().find(window);
  if (!record) return {};
  record->raw_procedure = nullptr;
  auto previous = std::exchange(record->procedure, std::move(procedure));
  return previous ? previous : window_procedure(DefWindowProcW);
}

std::vector<HWND> all_windows() {
  std::lock_guard lock(table().mutex);
  std::vector<HWND> result;
  for (const auto& [handle, record] : table().windows) result.push_back(handle);
  return result;
}

bool attach_to_desktop(HWND window) { return detail::place_on_desktop(window); }

bool attached_to_desktop(HWND window) {
  const auto state = detail::state_of(window);
  return state && state->on_desktop;
}

}  // namespace win

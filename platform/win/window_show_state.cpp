// The show-state machine: hidden, shown, minimised, maximised and normal, the size and geometry
// messages a change sends, maximised rectangles and the states the user gives through the
// window manager.
#include "platform/win/detail/window_show_state.h"

#include <optional>

#include "platform/win/detail/remote.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/detail/window_table.h"
#include "platform/win/gdi.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"

namespace win::detail {

// WM_ERASEBKGND with the window's DC: what the procedure draws there is the window's background.
void erase_background(HWND window) {
  // The DC is released right after the message, so the procedure must not keep it beyond
  // WM_ERASEBKGND.
  HDC dc = GetDC(window);
  SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(window, dc);
}

namespace {

enum class show_state { normal, minimized, maximized };

show_state show_state_of(DWORD style) {
  // If both bits are set, minimised wins over maximised.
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
  // The state is read back from the style, so the style must be written before send_size runs.
  const show_state state = show_state_of(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)));
  if (state == show_state::minimized) {
    SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
    return;
  }
  // The extents are cut to 16 bits for MAKELPARAM: a width of 70000 reaches the procedure as 4464.
  const auto width = static_cast<WORD>(rect.right - rect.left);
  const auto height = static_cast<WORD>(rect.bottom - rect.top);
  SendMessageW(window, WM_SIZE, state == show_state::maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
               MAKELPARAM(width, height));
  erase_background(window);
}

// The largest size WM_GETMINMAXINFO left the window, if it lowered the screen's size.
std::optional<SIZE> ask_max_size(HWND window) {
  // Both fields start at the screen size, so a procedure that leaves them alone gives no limit;
  // with a 1920x1080 screen, setting only ptMaxTrackSize.x to 800 gives {800, 1080}.
  const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MINMAXINFO info;
  info.ptMaxSize = info.ptMaxTrackSize = {screen.cx, screen.cy};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const SIZE largest{std::min(info.ptMaxSize.x, info.ptMaxTrackSize.x), std::min(info.ptMaxSize.y, info.ptMaxTrackSize.y)};
  if (largest.cx >= screen.cx && largest.cy >= screen.cy) return std::nullopt;
  // Each side is kept between 1 and the screen size, whatever the procedure wrote.
  return SIZE{std::clamp(largest.cx, 1, screen.cx), std::clamp(largest.cy, 1, screen.cy)};
}

// A maximised window covers its monitor's work area, no larger than it accepts.
RECT maximized_rect(HWND window) {
  MONITORINFO info;
  // When the monitor's information cannot be read, the whole desktop is used.
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return desktop_rect();
  RECT rect = info.rcWork;
  const auto largest = read_window(window, std::optional<SIZE>{}, [](const window_record& record) { return record.max_size; });
  // The limit from update_max_size trims from the top-left corner: a work area of 0,0,1920,1040
  // with a limit of 800x600 gives 0,0,800,600.
  if (largest) {
    rect.right = std::min<LONG>(rect.right, rect.left + largest->cx);
    rect.bottom = std::min<LONG>(rect.bottom, rect.top + largest->cy);
  }
  return rect;
}

// SW_RESTORE: a minimised window returns to maximised when it was maximised before.
show_state state_after_restore(HWND window) {
  // An unknown window restores to normal; only a minimised window that was maximised before goes
  // back to maximised.
  return read_window(window, show_state::normal, [](const window_record& record) {
    const bool back_to_maximized = (record.style & WS_MINIMIZE) && record.restore_to_maximized;
    return back_to_maximized ? show_state::maximized : show_state::normal;
  });
}

// Shows the window minimised, maximised or normal: the normal rectangle is kept while it is
// not normal; every change of state reaches the window as WM_SIZE. Returns whether the window
// was visible before.
bool enter_show_state(HWND window, show_state next) {
  // The maximised rectangle is taken before the table mutex is locked, since maximized_rect reads
  // the window through read_window.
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
      // The normal rectangle is saved only when leaving the normal state, so going from minimised
      // to maximised keeps the one saved earlier.
      if (previous == show_state::normal) record->normal_rect = record->rect;
      if (next == show_state::minimized) record->restore_to_maximized = previous == show_state::maximized;
      // Minimising leaves the rectangle as it is; only the style bits change.
      if (next == show_state::maximized) record->rect = maximized;
      if (next == show_state::normal) record->rect = record->normal_rect;
      record->style = (record->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | style_bits_of(next);
    }
    // Every state shows the window, even when the state itself is unchanged.
    record->style |= WS_VISIBLE;
    after = record->rect;
  }
  // Messages and presenter calls all come after the lock is released, since the procedure may call
  // back into the table.
  if (!was_visible) SendMessageW(window, WM_SHOWWINDOW, TRUE, 0);
  if (!was_visible || previous != next) tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
  const bool moved = !same_rect(before, after);
  // A maximised window's size is the window manager's to give.
  if (moved && next == show_state::normal) tell_presenter([window](window_presenter& p) { p.geometry_changed(window); });
  const UINT shown = was_visible ? 0 : SWP_SHOWWINDOW;
  if (moved || shown) tell_window_pos_changed(window, after, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | shown);
  // WM_MOVE is sent only when the top-left corner moved, not for a change of size alone.
  if (before.left != after.left || before.top != after.top) {
    SendMessageW(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(after.left), static_cast<WORD>(after.top)));
  }
  // A change of state sends WM_SIZE even when the rectangle stays the same, as when minimising
  // sends SIZE_MINIMIZED; a window that was only newly shown just has its background erased.
  if (previous != next || moved) {
    send_size(window, after);
  } else if (!was_visible) {
    erase_background(window);
  }
  return was_visible;
}

// Only these commands bring a top-level window to the foreground; SW_SHOWNA, SW_MINIMIZE and the
// other no-activate forms do not.
bool activating(int command) {
  return command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
         command == SW_RESTORE || command == SW_SHOWDEFAULT;
}

}  // namespace

void tell_window_pos_changed(HWND window, const RECT& rect, UINT flags, HWND insert_after) {
  // The rectangle's corners become the WINDOWPOS position, and its extents become cx and cy.
  WINDOWPOS changed{window, insert_after, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, flags};
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
}

// Returns the visibility before the call; WM_SHOWWINDOW and the presenter are reached only when it
// actually changes.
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

bool set_visible(HWND window, bool visible) {
  const bool was_visible = flip_visible(window, visible);
  if (was_visible == visible) return was_visible;
  // Beyond flip_visible, a real change sends WM_WINDOWPOSCHANGED with the show or hide flag, and
  // showing also erases the background.
  tell_window_pos_changed(window, rect_of(window), SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                                                       (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  if (visible) erase_background(window);
  return was_visible;
}

void send_geometry_messages(HWND window, const RECT& before, const RECT& after) {
  // WM_MOVE comes before WM_SIZE, and each is sent only when its part of the rectangle changed.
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

void update_max_size(HWND window) {
  // Windows with a parent are skipped; only top-level windows keep a maximum size.
  if (GetAncestor(window, GA_PARENT)) return;
  const std::optional<SIZE> largest = ask_max_size(window);
  bool changed = false;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record) return;
    const auto& known = record->max_size;
    // It counts as changed when a limit appears or disappears, or when either side differs; the
    // presenter then hears of it as a style change.
    changed = known.has_value() != largest.has_value() ||
              (known && (known->cx != largest->cx || known->cy != largest->cy));
    record->max_size = largest;
  }
  if (changed) tell_presenter([window](window_presenter& p) { p.style_changed(window); });
}

void record_user_show_state(HWND window, bool iconic, bool zoomed) {
  // Hidden windows and child windows ignore the window manager's state.
  const auto current = read_window(window, std::optional<show_state>{}, [](const window_record& record) {
    const bool shown_top_level = !record.parent && (record.style & WS_VISIBLE);
    return shown_top_level ? std::optional(show_state_of(record.style)) : std::nullopt;
  });
  if (!current) return;
  const show_state next = iconic ? show_state::minimized : zoomed ? show_state::maximized : show_state::normal;
  if (next == *current) return;
  // Minimising, restoring, and maximising from minimised are applied directly; only normal to
  // maximised is sent to the window as SC_MAXIMIZE, which the default procedure turns into
  // ShowWindow.
  if (next != show_state::maximized || *current == show_state::minimized) {
    enter_show_state(window, next);
    return;
  }
  // Maximised from outside: the window decides.
  SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  // The window kept its size, so the presenter is told again so it can show the state the window
  // kept.
  if (!IsZoomed(window)) tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
}

}  // namespace win::detail

using namespace win::detail;

BOOL ShowWindow(HWND window, int command) {
  // A window of another process is shown through remote_show, and no answer counts as FALSE.
  if (!is_local_window(window)) return remote_show(window, command).value_or(FALSE);
  return on_gui([=]() -> BOOL {
    if (!in_table(window)) return FALSE;
    BOOL was_visible = FALSE;
    switch (command) {
      // Like ShowWindow, every branch returns whether the window was visible before, not whether
      // the call succeeded.
      case SW_HIDE: was_visible = set_visible(window, false); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE: was_visible = enter_show_state(window, show_state::minimized); break;
      case SW_SHOWMAXIMIZED: was_visible = enter_show_state(window, show_state::maximized); break;
      case SW_SHOWNORMAL: was_visible = enter_show_state(window, show_state::normal); break;
      case SW_RESTORE: was_visible = enter_show_state(window, state_after_restore(window)); break;
      // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWDEFAULT and unknown commands only show the
      // window, leaving its state alone.
      default: was_visible = set_visible(window, true); break;
    }
    if (activating(command) && !GetAncestor(window, GA_PARENT)) SetForegroundWindow(window);
    return was_visible;
  });
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard lock(table().mutex);
  // A window is visible only when it and every ancestor up to a top-level one carry WS_VISIBLE; a
  // parent missing from the table ends the walk with FALSE.
  for (auto* record = table().find(window); record; record = table().find(record->parent)) {
    if (!(record->style & WS_VISIBLE)) return FALSE;
    if (!record->parent) return TRUE;
  }
  return FALSE;
}

BOOL IsIconic(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return (record.style & WS_MINIMIZE) != 0; });
}

BOOL IsZoomed(HWND window) {
  return read_window(window, FALSE,
                     [](const window_record& record) { return (record.style & WS_MAXIMIZE) != 0; });
}

// The window table: lookup, z-order, the presenter, and forgetting a destroyed window.
#include "platform/win/detail/window_table.h"

#include <utility>

#include "platform/win/detail/gui_queue.h"
#include "platform/win/detail/hotkey_registry.h"
#include "platform/win/detail/remote.h"
#include "platform/win/detail/tray_registry.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/detail/window_show_state.h"
#include "platform/win/messages.h"
#include "platform/win/monitors.h"

namespace win::detail {

// Function-local static, built on first call: every function here shares this one table, and its
// mutex guards the records, the z-order lists, focus, foreground and the presenter.
window_table& table() {
  static window_table instance;
  return instance;
}

RECT desktop_rect() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

bool in_table(HWND window) {
  // read_window yields the fallback false when the handle has no record, so any record at all
  // answers true.
  return read_window(window, false, [](const window_record&) { return true; });
}

RECT rect_of(HWND window) {
  return read_window(window, RECT{}, [](const window_record& record) { return record.rect; });
}

// The front of the list is the top of the z-order. The window is erased first so it appears once.
// HWND_TOP, HWND_TOPMOST, HWND_NOTOPMOST or an unlisted insert_after put it at the front;
// otherwise it goes right after insert_after: {A,B,C} with D after B gives {A,B,D,C}.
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

void keep_topmost_band_first() {
  auto& t = table();
  // A stable partition keeps the order inside each band; a window without a record counts as not
  // topmost.
  std::stable_partition(t.top_levels.begin(), t.top_levels.end(), [&t](HWND window) {
    auto* record = t.find(window);
    return record && (record->ex_style & WS_EX_TOPMOST);
  });
}

namespace {

void forget_window(HWND window) {
  // Unknown handles are ignored. Focus and foreground are cleared so neither keeps naming an
  // erased handle.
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

}  // namespace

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
      // Only parentless owned windows are gathered here; children come from the record's own list.
      if (other.owner == window && !other.parent) owned.push_back(handle);
    }
  }
  // Owned windows go first, then this one is hidden and gets WM_DESTROY, then its children, then
  // WM_NCDESTROY; the record is erased last so handlers can still read it.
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

void destroy_all_windows() {
  std::vector<HWND> top_levels;
  {
    std::lock_guard lock(table().mutex);
    // A snapshot is taken because each destroy_window erases from top_levels.
    top_levels = table().top_levels;
  }
  for (HWND window : top_levels) destroy_window(window);
}

bool is_local_window(HWND window) {
  // The desktop counts as local without any record.
  if (window == desktop_window) return true;
  return read_window(window, FALSE, [](const window_record&) { return TRUE; });
}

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
  // The presenter is called after the lock is released, so the callback may use the table.
  if (presenter) notify(*presenter);
}

void tell_presenter_soon(std::function<void(window_presenter&)> notify) {
  if (on_gui_thread()) {
    tell_presenter(notify);
  } else {
    // Off the GUI thread the notification is moved into a posted task.
    post_to_gui_thread([notify = std::move(notify)] { tell_presenter(notify); });
  }
}

std::optional<window_state> state_of(HWND window) {
  return read_window(window, std::optional<window_state>{}, [](const window_record& record) {
    // Copies only the window_state part of the record; an empty optional for an unknown handle.
    return std::optional<window_state>(static_cast<const window_state&>(record));
  });
}

}  // namespace win::detail

using namespace win::detail;

BOOL DestroyWindow(HWND window) {
  // The destruction always runs on the GUI thread.
  return on_gui([window] { return destroy_window(window); });
}

BOOL IsWindow(HWND window) {
  if (is_local_window(window)) return TRUE;
  // A handle missing from this table is still a window when some process is known for it remotely.
  return window && remote_window_process(window) != 0;
}

std::vector<HWND> win::all_windows() {
  std::lock_guard lock(table().mutex);
  std::vector<HWND> result;
  for (const auto& [handle, record] : table().windows) result.push_back(handle);
  return result;
}

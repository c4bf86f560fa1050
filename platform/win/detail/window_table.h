#pragma once
// The window table: every window of this process, its class, the z-order of each set of
// siblings, the foreground and focus windows. Shared by the window files (window.cpp,
// window_table.cpp, window_show_state.cpp, window_positions.cpp, window_classes.cpp).
//
// Rule: the table's mutex guards its data only. Window procedures (SendMessageW) and the
// presenter (tell_presenter) are always called after it is released, never under it.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"

namespace win::detail {

// X keeps window positions and sizes in 16 bits. The table keeps every window within them, so
// outside numbers never overflow an edge here nor reach X as something it refuses.
constexpr int max_window_coordinate = 32767;
inline int clamped_position(int value) { return std::clamp(value, -max_window_coordinate - 1, max_window_coordinate); }
inline int clamped_extent(int value) { return std::clamp(value, 0, max_window_coordinate); }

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
  // An owned window's top-left corner from its owner's as the program last placed it; the window
  // manager's moves leave it as it is.
  std::optional<POINT> offset_from_owner;
};

struct window_class {
  std::wstring name;
  WNDPROC procedure = nullptr;
  HCURSOR cursor = nullptr;
};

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

window_table& table();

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
inline const HWND desktop_window = reinterpret_cast<HWND>(std::uintptr_t{0x10});

// A parent or owner named as the desktop means none.
inline HWND unless_desktop(HWND window) { return window == desktop_window ? nullptr : window; }

RECT desktop_rect();
bool in_table(HWND window);
RECT rect_of(HWND window);

// Moves `window` in its sibling list: first, last, or after `insert_after`. Lock held.
void place_in_z_order(std::vector<HWND>& list, HWND window, HWND insert_after);
// Top-level windows with WS_EX_TOPMOST stay above the others. Lock held.
void keep_topmost_band_first();

// Destroys the window, the windows it owns and its children (GUI thread).
BOOL destroy_window(HWND window);

}  // namespace win::detail

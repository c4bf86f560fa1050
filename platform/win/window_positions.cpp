// Positions: SetWindowPos and MoveWindow, the deferred batches, the places the user gives through
// the window manager, and rectangle and coordinate queries.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_registry.h"
#include "platform/win/detail/window_show_state.h"
#include "platform/win/detail/window_table.h"
#include "platform/win/messages.h"

namespace win::detail {
namespace {

// WM_WINDOWPOSCHANGING: the procedure may change what is asked (SWP_NOMOVE, SWP_NOSIZE...).
WINDOWPOS ask_window_pos(HWND window, WINDOWPOS asked) {
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&asked));
  return asked;
}

bool lies_within(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

BOOL apply_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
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
    if (const auto* owner = t.find(record->owner)) {
      record->offset_from_owner = POINT{after.left - owner->rect.left, after.top - owner->rect.top};
    }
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

}  // namespace

void record_user_geometry(HWND window, const RECT& rect) {
  RECT before;
  bool on_desktop = false;
  {
    std::lock_guard lock(table().mutex);
    auto* record = table().find(window);
    if (!record || record->parent) return;
    before = record->rect;
    on_desktop = record->on_desktop;
  }
  // A desktop window lies where the program puts it (covering its monitor): the window manager's
  // place for it (one it fitted to a minimum size it had not heard the end of) is not taken.
  if (on_desktop) {
    if (!same_rect(before, rect)) tell_presenter([window](window_presenter& p) { p.geometry_changed(window); });
    return;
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
    auto& t = table();
    auto* record = t.find(window);
    if (!record) return;
    record->rect = after;
    // A window with a title bar may have been dragged there by the user, and so may one taken off
    // its owner (a dialog moved onto another monitor); one without, lying on its owner (a size
    // grip), only follows the program's places, whatever the window manager does with it.
    const auto* owner = t.find(record->owner);
    if (owner && ((record->style & WS_CAPTION) == WS_CAPTION || !lies_within(after, owner->rect))) {
      record->offset_from_owner = POINT{after.left - owner->rect.left, after.top - owner->rect.top};
    }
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

std::vector<std::pair<HWND, RECT>> top_level_places() {
  std::lock_guard lock(table().mutex);
  std::vector<std::pair<HWND, RECT>> places;
  for (HWND window : table().top_levels) {
    if (const auto* record = table().find(window)) places.emplace_back(window, record->rect);
  }
  return places;
}

void follow_monitor_change(const std::vector<monitor_record>& before, const std::vector<monitor_record>& after,
                           const std::vector<std::pair<HWND, RECT>>& places_before) {
  struct change {
    HWND window;
    RECT before, after;
    bool moves_on_display;
  };
  std::vector<change> changes;
  std::vector<HWND> shown_anew;  // owned windows a monitor shows now or no longer, in the same place
  {
    std::lock_guard lock(table().mutex);
    auto& t = table();
    const auto origin_of = [](const window_record& record, const std::vector<monitor_record>& monitors) {
      return record.in_desktop_coordinates ? desktop_origin_of(monitors) : primary_origin_of(monitors);
    };
    const auto on_display_now = [&](const window_record& record) {
      return offset_rect(record.rect, origin_of(record, before));
    };
    // Where a window is placed from: its place before the change, else where it is.
    const auto place_before = [&](HWND window, const window_record& record) {
      const auto listed = std::find_if(places_before.begin(), places_before.end(),
                                       [window](const auto& entry) { return entry.first == window; });
      return offset_rect(listed == places_before.end() ? record.rect : listed->second, origin_of(record, before));
    };
    // Each top-level window's new place on the display: an owned one lying on its owner (a size grip
    // at its corner) moves as its owner does; others, an owned dialog elsewhere too, on their own.
    std::unordered_map<HWND, RECT> placed;
    std::function<RECT(HWND, const window_record&, std::size_t)> place_of = [&](HWND window, const window_record& record,
                                                                                   std::size_t depth) -> RECT {
      if (const auto found = placed.find(window); found != placed.end()) return found->second;
      RECT from = place_before(window, record);
      RECT place;
      const window_record* owner = t.find(record.owner);
      const RECT owner_from = owner ? place_before(record.owner, *owner) : RECT{};
      // Where it was laid on its owner: the window manager may have moved it on a step of the change
      // this process did not hear of.
      if (owner && record.offset_from_owner) {
        const RECT laid = offset_rect(from, {owner_from.left + record.offset_from_owner->x - from.left,
                                             owner_from.top + record.offset_from_owner->y - from.top});
        if (lies_within(laid, owner_from)) from = laid;
      }
      const bool on_its_owner = lies_within(from, owner_from);
      if (owner && !owner->parent && on_its_owner && depth < t.top_levels.size()) {
        const RECT owner_placed = place_of(record.owner, *owner, depth + 1);
        place = offset_rect(from, {owner_placed.left - owner_from.left, owner_placed.top - owner_from.top});
      } else if (record.style & WS_MAXIMIZE) {
        place = work_area_after_monitor_change(from, before, after);
        if (record.max_size) {
          place.right = std::min<LONG>(place.right, place.left + record.max_size->cx);
          place.bottom = std::min<LONG>(place.bottom, place.top + record.max_size->cy);
        }
      } else {
        place = place_after_monitor_change(from, record.on_desktop, before, after);
      }
      return placed[window] = place;
    };
    // Every place first, from the table as it is.
    for (HWND window : t.top_levels) {
      if (const auto* record = t.find(window)) place_of(window, *record, 0);
    }
    for (HWND window : t.top_levels) {
      auto* record = t.find(window);
      if (!record) continue;
      const RECT on_display = on_display_now(*record);
      const RECT place = place_of(window, *record, 0);
      const POINT origin_after = origin_of(*record, after);
      const RECT rect = offset_rect(place, {-origin_after.x, -origin_after.y});
      // A desktop window's place may read the same while the desktop's corner moved under it.
      const bool moves_on_display = !same_rect(place, on_display);
      // A monitor came under it or went, its place on the display the same (the layer's place may
      // change with the primary's corner): a move on the display shows or hides it by itself.
      if (record->owner && !moves_on_display && on_a_monitor(on_display, before) != on_a_monitor(place, after)) {
        shown_anew.push_back(window);
      }
      if (record->style & WS_MAXIMIZE) {
        // Restored, it lies on the monitor it is maximised on.
        const POINT origin_before = origin_of(*record, before);
        const RECT normal = offset_rect(record->normal_rect, origin_before);
        record->normal_rect = offset_rect(restored_place_after_monitor_change(normal, place, before, after),
                                          {-origin_after.x, -origin_after.y});
      } else if (!same_rect(rect, record->rect)) {
        record->normal_rect = offset_rect(record->normal_rect, {rect.left - record->rect.left, rect.top - record->rect.top});
      }
      if (same_rect(rect, record->rect) && !moves_on_display) continue;
      changes.push_back({window, record->rect, rect, moves_on_display});
      record->rect = rect;
    }
  }
  for (HWND window : shown_anew) tell_presenter([window](window_presenter& p) { p.visibility_changed(window); });
  for (const auto& c : changes) {
    if (c.moves_on_display) tell_presenter([window = c.window](window_presenter& p) { p.geometry_changed(window); });
    if (same_rect(c.before, c.after)) continue;
    tell_window_pos_changed(c.window, c.after, SWP_NOZORDER | SWP_NOACTIVATE);
    send_geometry_messages(c.window, c.before, c.after);
  }
}

}  // namespace win::detail

using namespace win::detail;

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
  if (!is_local_window(window)) {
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

BOOL BringWindowToTop(HWND window) {
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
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

#include "platform/win/monitors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/core/last_error.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"

namespace {

// Height of a window caption; GTK has no such figure before a window is decorated.
constexpr int caption_height = 23;

std::vector<win::monitor_record> default_monitors() {
  return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};
}

// The primary monitor: the one marked, else the first; end() for an empty list.
template <class Monitors>
auto primary_of(Monitors& monitors) {
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const win::monitor_record& m) { return m.primary; });
  return primary == monitors.end() ? monitors.begin() : primary;
}

POINT top_left(const RECT& rect) { return {rect.left, rect.top}; }

class headless_monitors final : public win::detail::monitor_source {
 public:
  std::vector<win::monitor_record> monitors() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return monitors_;
  }
  void set(std::vector<win::monitor_record> monitors) {
    const std::lock_guard<std::mutex> lock(mutex_);
    monitors_ = std::move(monitors);
  }
  bool composited() override { return composited_; }
  void set_composited(bool composited) { composited_ = composited; }

 private:
  std::mutex mutex_;
  std::vector<win::monitor_record> monitors_ = default_monitors();
  std::atomic<bool> composited_{true};
};

headless_monitors& headless() {
  static headless_monitors instance;
  return instance;
}

std::atomic<win::detail::monitor_source*> installed_source{nullptr};  // null: headless

win::detail::monitor_source& current_source() {
  win::detail::monitor_source* source = installed_source;
  return source ? *source : headless();
}

// A primary monitor smaller than this holds no window: a display lists such a one while every
// output is off (the screen shrunk to its least), or for a part of a screen set up by hand.
constexpr LONG least_usable_width = 640;
constexpr LONG least_usable_height = 480;

bool usable(const std::vector<win::monitor_record>& monitors) {
  if (monitors.empty()) return false;
  const RECT& primary = primary_of(monitors)->monitor;
  return primary.right - primary.left >= least_usable_width && primary.bottom - primary.top >= least_usable_height;
}

// The layout the windows' places are measured on, in the display's coordinates: the one the last
// display change settled on; none while the source's own is read as it is.
std::mutex settled_mutex;
std::optional<std::vector<win::monitor_record>> settled_layout;

std::vector<win::monitor_record> placed_layout() {
  {
    const std::lock_guard<std::mutex> lock(settled_mutex);
    if (settled_layout) return *settled_layout;
  }
  return current_source().monitors();
}

void settle_on(std::vector<win::monitor_record> monitors) {
  const std::lock_guard<std::mutex> lock(settled_mutex);
  settled_layout = std::move(monitors);
}

// A display change under way (GUI thread): the windows' places before its first step, and its
// steps so far.
struct monitor_change {
  std::vector<std::pair<HWND, RECT>> places_before;
  unsigned steps = 0;
};
std::optional<monitor_change> change_under_way;

// Quiet time after a step of a display change before it counts as settled: xrandr's steps of one
// command come within a few hundred milliseconds of each other while the window manager rearranges
// its windows between them.
constexpr std::chrono::milliseconds monitor_change_quiet_time{600};

void begin_monitor_change() {
  if (!change_under_way) change_under_way = monitor_change{win::detail::top_level_places(), 0};
}

// The windows follow the change under way to the source's layout; false (the change goes on) when
// that one is not usable. GUI thread.
bool settle_monitor_change() {
  std::vector<win::monitor_record> after = current_source().monitors();
  if (!usable(after)) return false;
  const std::vector<win::monitor_record> before = placed_layout();
  settle_on(after);
  const monitor_change change = std::move(*change_under_way);
  change_under_way.reset();
  win::detail::follow_monitor_change(before, after, change.places_before);
  return true;
}

// Exactly one primary, placed first.
void order_primary_first(std::vector<win::monitor_record>& monitors) {
  if (monitors.empty()) return;
  const auto primary = primary_of(monitors);
  std::rotate(monitors.begin(), primary, primary + 1);
  for (auto& m : monitors) m.primary = false;
  monitors.front().primary = true;
}

// From the display's coordinates into the layer's: the primary's top-left corner becomes (0, 0).
void measure_from_primary(std::vector<win::monitor_record>& monitors) {
  if (monitors.empty()) return;
  const POINT shift{-monitors.front().monitor.left, -monitors.front().monitor.top};
  for (auto& m : monitors) {
    m.monitor = win::detail::offset_rect(m.monitor, shift);
    m.work = win::detail::offset_rect(m.work, shift);
  }
}

HMONITOR handle_of(std::size_t index) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1));
}

// Index of `monitor` in `monitors`, or -1.
long index_of(HMONITOR monitor, const std::vector<win::monitor_record>& monitors) {
  const auto value = reinterpret_cast<std::uintptr_t>(monitor);
  if (value == 0 || value > monitors.size()) return -1;
  return static_cast<long>(value - 1);
}

long long overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// How much of `place` the monitors show.
long long area_on(const RECT& place, const std::vector<win::monitor_record>& monitors) {
  long long shown = 0;
  for (const auto& m : monitors) shown += overlap(place, m.monitor);
  return shown;
}

long long area_of(const RECT& rect) {
  return static_cast<long long>(std::max<LONG>(rect.right - rect.left, 0)) * std::max<LONG>(rect.bottom - rect.top, 0);
}

bool mostly_on(const RECT& place, const std::vector<win::monitor_record>& monitors) {
  return 2 * area_on(place, monitors) >= area_of(place);
}

// Some of its title bar (its top rows; the whole of a lower window) on the monitors: the user can
// drag it by that.
bool title_bar_on(const RECT& place, const std::vector<win::monitor_record>& monitors) {
  const RECT title{place.left, place.top, place.right, std::min(place.bottom, place.top + caption_height)};
  return area_on(title, monitors) > 0;
}

bool reachable_on(const RECT& place, const std::vector<win::monitor_record>& monitors) {
  return mostly_on(place, monitors) && title_bar_on(place, monitors);
}

// The monitor showing most of `place`; null when none shows any of it.
const win::monitor_record* monitor_with_most_of(const RECT& place, const std::vector<win::monitor_record>& monitors) {
  const win::monitor_record* best = nullptr;
  long long best_area = 0;
  for (const auto& m : monitors) {
    if (const long long area = overlap(place, m.monitor); area > best_area) {
      best_area = area;
      best = &m;
    }
  }
  return best;
}

bool same_size(const RECT& a, const RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// The monitor `before` lists as `monitor`, after the change: the one of the same output, wherever
// it went and whatever its size; for a monitor without an output's name, the one in its place,
// else one of its size in a place no monitor held before (it was moved). Null when it is gone.
const win::monitor_record* same_monitor(const win::monitor_record& monitor, const std::vector<win::monitor_record>& before,
                                        const std::vector<win::monitor_record>& after) {
  if (!monitor.output.empty()) {
    const auto same = std::find_if(after.begin(), after.end(),
                                   [&](const win::monitor_record& m) { return m.output == monitor.output; });
    return same == after.end() ? nullptr : &*same;
  }
  const auto in_place = [](const std::vector<win::monitor_record>& monitors, const RECT& place) {
    return std::find_if(monitors.begin(), monitors.end(),
                        [&](const win::monitor_record& m) { return win::same_rect(m.monitor, place); });
  };
  if (const auto same = in_place(after, monitor.monitor); same != after.end()) return &*same;
  const auto moved = std::find_if(after.begin(), after.end(), [&](const win::monitor_record& m) {
    return same_size(m.monitor, monitor.monitor) && in_place(before, m.monitor) == before.end();
  });
  return moved == after.end() ? nullptr : &*moved;
}

// `place` moved as little as it takes to lie within `area`; its left and top edges when it is larger.
RECT kept_within(const RECT& place, const RECT& area) {
  const LONG width = place.right - place.left;
  const LONG height = place.bottom - place.top;
  const LONG left = std::max(area.left, std::min(place.left, area.right - width));
  const LONG top = std::max(area.top, std::min(place.top, area.bottom - height));
  return {left, top, left + width, top + height};
}

POINT corner_to_corner(const RECT& from, const RECT& to) { return {to.left - from.left, to.top - from.top}; }

long long distance_squared(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// The monitor for `flags` when none contains what was asked about; `near` picks the nearest.
HMONITOR fallback(const std::vector<win::monitor_record>& monitors, DWORD flags, POINT near) {
  if (monitors.empty()) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return handle_of(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  std::size_t best = 0;
  for (std::size_t i = 1; i < monitors.size(); ++i) {
    if (distance_squared(monitors[i].monitor, near) < distance_squared(monitors[best].monitor, near))
      best = i;
  }
  return handle_of(best);
}

}  // namespace

namespace win {

namespace {

// The headless list from now on, as a display's: the default for an empty one, the primary first.
// True when the windows follow (headless backend on a GUI thread).
bool set_headless(std::vector<monitor_record> monitors) {
  if (monitors.empty()) monitors = default_monitors();
  order_primary_first(monitors);
  headless().set(std::move(monitors));
  return installed_source.load() == nullptr && gui_thread_initialised();
}

}  // namespace

void set_monitors(std::vector<monitor_record> monitors) {
  if (!set_headless(std::move(monitors))) return;
  run_on_gui_thread([] {
    begin_monitor_change();
    settle_monitor_change();
  });
}

void change_monitors_in_steps(std::vector<monitor_record> monitors) {
  if (!set_headless(std::move(monitors))) return;
  run_on_gui_thread([] { detail::note_monitor_change([] {}); });
}

std::vector<monitor_record> current_monitors() {
  std::vector<monitor_record> monitors = placed_layout();
  order_primary_first(monitors);
  measure_from_primary(monitors);
  return monitors;
}

void set_composition_enabled(bool enabled) { headless().set_composited(enabled); }

void detail::set_monitor_source(monitor_source* source) {
  installed_source = source;
  change_under_way.reset();
  const std::lock_guard<std::mutex> lock(settled_mutex);
  settled_layout.reset();
}

void detail::take_monitor_layout() { settle_on(current_source().monitors()); }

void detail::note_monitor_change(std::function<void()> settled) {
  begin_monitor_change();
  const unsigned step = ++change_under_way->steps;
  post_to_gui_thread_after(monitor_change_quiet_time, [step, settled = std::move(settled)] {
    if (!change_under_way || change_under_way->steps != step) return;  // a later step came
    if (settle_monitor_change()) settled();
  });
}

POINT detail::display_point(POINT screen) {
  const POINT origin = primary_origin_of(placed_layout());
  return {screen.x + origin.x, screen.y + origin.y};
}

POINT detail::screen_point(POINT display) {
  const POINT origin = primary_origin_of(placed_layout());
  return {display.x - origin.x, display.y - origin.y};
}

POINT detail::primary_origin_of(const std::vector<monitor_record>& monitors) {
  const auto primary = primary_of(monitors);
  return primary == monitors.end() ? POINT{} : top_left(primary->monitor);
}

// Desktop coordinates count from there.
POINT detail::desktop_origin_of(const std::vector<monitor_record>& monitors) {
  if (monitors.empty()) return {};
  POINT origin{monitors.front().monitor.left, monitors.front().monitor.top};
  for (const auto& m : monitors) {
    origin.x = std::min(origin.x, m.monitor.left);
    origin.y = std::min(origin.y, m.monitor.top);
  }
  return origin;
}

POINT detail::display_point_of_desktop(POINT desktop) {
  const POINT origin = desktop_origin_of(placed_layout());
  return {desktop.x + origin.x, desktop.y + origin.y};
}

POINT detail::desktop_point(POINT display) {
  const POINT origin = desktop_origin_of(placed_layout());
  return {display.x - origin.x, display.y - origin.y};
}

RECT detail::offset_rect(const RECT& rect, POINT by) {
  return {rect.left + by.x, rect.top + by.y, rect.right + by.x, rect.bottom + by.y};
}

bool detail::on_a_monitor(const RECT& place, const std::vector<monitor_record>& monitors) {
  return area_on(place, monitors) > 0;
}

RECT detail::place_after_monitor_change(const RECT& place, bool follows_its_monitor,
                                        const std::vector<monitor_record>& before,
                                        const std::vector<monitor_record>& after) {
  const monitor_record* home = monitor_with_most_of(place, before);
  if (after.empty() || home == nullptr) return place;
  const monitor_record* home_after = same_monitor(*home, before, after);
  if (follows_its_monitor) {
    // One covering its monitor (the desktop's page) covers it, or the primary, whatever its size.
    if (same_rect(place, home->monitor)) return (home_after ? *home_after : *primary_of(after)).monitor;
    if (home_after) {
      const RECT kept = offset_rect(place, corner_to_corner(home->monitor, home_after->monitor));
      return mostly_on(kept, after) ? kept : kept_within(kept, home_after->monitor);
    }
  } else {
    const RECT kept = home_after ? offset_rect(place, corner_to_corner(home->monitor, home_after->monitor)) : place;
    // One left mostly off the monitors before stays so while its title bar can be reached.
    if (reachable_on(kept, after) || (!reachable_on(place, before) && title_bar_on(kept, after))) return kept;
  }
  const monitor_record& primary = *primary_of(after);
  return kept_within(offset_rect(place, corner_to_corner(home->monitor, primary.monitor)), primary.work);
}

RECT detail::work_area_after_monitor_change(const RECT& place, const std::vector<monitor_record>& before,
                                           const std::vector<monitor_record>& after) {
  if (after.empty()) return place;
  const monitor_record* home = monitor_with_most_of(place, before);
  const monitor_record* home_after = home ? same_monitor(*home, before, after) : nullptr;
  return (home_after ? *home_after : *primary_of(after)).work;
}

RECT detail::restored_place_after_monitor_change(const RECT& normal, const RECT& maximized_after,
                                                 const std::vector<monitor_record>& before,
                                                 const std::vector<monitor_record>& after) {
  return kept_within(place_after_monitor_change(normal, false, before, after), maximized_after);
}

}  // namespace win

BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  if (dc != nullptr || callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT rect = monitors[i].monitor;
    if (clip != nullptr && overlap(rect, *clip) == 0) continue;
    if (!callback(handle_of(i), nullptr, &rect, data)) break;
  }
  return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (info == nullptr ||
      (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  const long index = index_of(monitor, monitors);
  if (index < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const win::monitor_record& m = monitors[static_cast<std::size_t>(index)];
  info->rcMonitor = m.monitor;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    const std::wstring name = L"\\\\.\\DISPLAY" + std::to_wstring(index + 1);
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), L'\0');
    name.copy(ex->szDevice, CCHDEVICENAME - 1);
  }
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  RECT rect;
  if (window == nullptr || !GetWindowRect(window, &rect)) return fallback(monitors, flags, {});
  long long best_area = 0;
  HMONITOR best = nullptr;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const long long area = overlap(monitors[i].monitor, rect);
    if (area > best_area) {
      best_area = area;
      best = handle_of(i);
    }
  }
  if (best != nullptr) return best;
  return fallback(monitors, flags, {rect.left + (rect.right - rect.left) / 2,
                                    rect.top + (rect.bottom - rect.top) / 2});
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (distance_squared(monitors[i].monitor, point) == 0) return handle_of(i);
  }
  return fallback(monitors, flags, point);
}

int GetSystemMetrics(int index) {
  if (index == SM_CYCAPTION) return caption_height;
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  if (index == SM_CMONITORS) return static_cast<int>(monitors.size());
  if (monitors.empty()) return 0;
  const RECT& screen = monitors.front().monitor;
  const RECT& work = monitors.front().work;
  switch (index) {
    case SM_CXSCREEN: return screen.right - screen.left;
    case SM_CYSCREEN: return screen.bottom - screen.top;
    case SM_CXFULLSCREEN: return work.right - work.left;
    case SM_CYFULLSCREEN: return work.bottom - work.top - caption_height;
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT ui_param, PVOID param, UINT win_ini) {
  (void)ui_param;
  (void)win_ini;
  if (action != SPI_GETWORKAREA || param == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  if (monitors.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(param) = monitors.front().work;
  return TRUE;
}

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (enabled == nullptr) return E_INVALIDARG;
  *enabled = current_source().composited() ? TRUE : FALSE;
  return S_OK;
}

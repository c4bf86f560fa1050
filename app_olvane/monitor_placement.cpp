/*
 * Places page windows on a chosen monitor and finds the desktop's icon list. Each placement
 * refills the shared monitor_table through EnumDisplayMonitors and monitor_enum_proc. It then
 * picks the primary monitor, or for secondary the first other one listed. The window is moved so
 * its corner keeps, on the chosen work area, the distance from the right edge it had on the
 * primary's. set_osr_page_position measures from the desktop's top-left corner, while
 * set_single_page_position measures from 0,0 and clips the result before moving.
 */
#include "app_olvane/monitor_placement.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cpp_lib/framework/cef/page_bounds.h"
#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "platform/win/window.h"

// Shared by every placement; count holds how many entries the last refresh filled.
monitor_table_t monitor_table;

namespace {

using zorvik::wrapping_add;
using zorvik::wrapping_sub;

std::string device_name(const MONITORINFOEXW& info) { return wstring_to_utf8(info.szDevice); }

// count is reset first so each enumeration refills the table from entry 0.
void refresh_monitor_table() {
  monitor_table.count = 0;
  EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&monitor_table));
}

// The primary monitor and the one the display name chooses, after a refresh of the table.
struct monitor_choice_t {
  MONITORINFOEXW primary;
  MONITORINFOEXW current;
  // Entries [0, walked) of the table.
  std::size_t walked = 0;
};

// `label` names the placement in the log lines.
std::optional<monitor_choice_t> choose_monitor(const logger::log_callback_t& log, const std::string& label,
                                               const std::string& display) {
  // With zero or fewer monitors reported, placement ends without moving anything.
  const int monitors = GetSystemMetrics(SM_CMONITORS);
  if (monitors <= 0) return std::nullopt;
  monitor_choice_t choice;
  GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &choice.primary);
  const std::string primary_name = device_name(choice.primary);
  logger::log_format(log, logger::level_t::info, "%s primaryMonitor: %s", label.c_str(), primary_name.c_str());
  refresh_monitor_table();
  if (monitor_table.count == 0) return std::nullopt;
  // Only entries covered by both the system count and the table are walked. For example, 3 filled
  // entries with 2 reported monitors walk 2.
  const std::size_t listed = std::min(static_cast<std::size_t>(monitors), monitor_table.count);

  std::string target = primary_name;
  // For secondary, the target is the first listed device whose name differs from the primary's. If
  // every name matches, the primary stays the target.
  if (display == "secondary") {
    for (std::size_t i = 0; i < listed; ++i) {
      const std::string name = device_name(monitor_table.entries[i]);
      if (name != primary_name) {
        target = name;
        break;
      }
    }
  }
  std::size_t at = 0;
  // Stops at the target or at the last walked entry, so a target that is never found falls back to
  // the last one. For example, walking 2 entries with no match picks entry 1.
  for (;; ++at) {
    const std::string name = device_name(monitor_table.entries[at]);
    logger::log_format(log, logger::level_t::info, "%s sCurMonitor : %s", label.c_str(), name.c_str());
    if (name == target || at + 1 >= listed) break;
  }
  choice.current = monitor_table.entries[at];
  // walked tells desktop_origin how many entries to scan.
  choice.walked = listed;
  return choice;
}

void log_version(const logger::log_callback_t& log, const std::string& display, const RECT& rect) {
  if (sys_util::is_os_version_or_greater(10, 0)) {
    logger::log_format(log, logger::level_t::info, "version: Win10 or Greater.");
  } else if (sys_util::is_os_version_or_greater(6, 1)) {
    logger::log_format(log, logger::level_t::info, "version: Win7 to Win10.display_screen:%s", display.c_str());
  }
  logger::log_format(log, logger::level_t::info, "set_osr_page_position left:%d, top:%d, right:%d, bottom:%d",
                     rect.left, rect.top, rect.right, rect.bottom);
}

// The desktop's top-left corner: the smallest work-area left and top, neither above 0.
POINT desktop_origin(const logger::log_callback_t& log, std::size_t monitors) {
  // Starting at 0,0, the origin only moves left or up. Work areas at left 0 and -1280 give x
  // -1280, while areas that all lie to the right leave it at 0.
  POINT origin{0, 0};
  for (std::size_t i = 0; i < monitors; ++i) {
    const MONITORINFOEXW& entry = monitor_table.entries[i];
    logger::log_format(log, logger::level_t::info, "set_osr_page_position screen:%s, left:%d, right:%d, top:%d, bottom:%d",
                       device_name(entry).c_str(), entry.rcMonitor.left, entry.rcMonitor.right, entry.rcMonitor.top,
                       entry.rcMonitor.bottom);
    origin.x = std::min(origin.x, entry.rcWork.left);
    origin.y = std::min(origin.y, entry.rcWork.top);
  }
  return origin;
}

// Where rect's corner goes on the chosen monitor, keeping its distance from the right edge of
// that monitor's work area, in coordinates whose top-left corner is `origin`.
POINT corner_on_monitor(const logger::log_callback_t& log, const std::string& label, const RECT& rect,
                        const monitor_choice_t& choice, POINT origin) {
  const RECT& current = choice.current.rcWork;
  // For example, take a primary work area from 0 to 1920, a chosen area with right 3840, origin 0
  // and rect.left 1700. That gives x = 1700 + 3840 - 1920 = 3620, which is 220 from the chosen
  // right edge, just as 1700 is from the primary's.
  const LONG primary_width = wrapping_sub(choice.primary.rcWork.right, choice.primary.rcWork.left);
  const LONG x = wrapping_sub(wrapping_add(rect.left, wrapping_sub(current.right, origin.x)), primary_width);
  const LONG y = wrapping_add(rect.top, wrapping_sub(current.top, origin.y));
  logger::log_format(log, logger::level_t::info, "%s SetWindowPos x:%d, y:%d", label.c_str(), x, y);
  logger::log_format(log, logger::level_t::info,
                     "%s SetWindowPos x_new:%d, y_new:%d, main_r:%d, main_l:%d,curwidth:%d,rcleft:%d, rctop:%d",
                     label.c_str(), x, y, choice.primary.rcWork.right, choice.primary.rcWork.left,
                     wrapping_sub(current.right, current.left), rect.left, rect.top);
  return {x, y};
}

// Looks for the shell view child and then its list view; if either is missing, the result is
// nullptr.
HWND find_list_view_in(HWND parent) {
  HWND shell_view = parent ? FindWindowExW(parent, nullptr, L"SHELLDLL_DefView", nullptr) : nullptr;
  return shell_view ? FindWindowExW(shell_view, nullptr, L"SysListView32", nullptr) : nullptr;
}

}  // namespace

// Returns FALSE once the table is full, which ends the enumeration. A monitor whose info cannot be
// read is skipped and not counted.
BOOL monitor_enum_proc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* table = reinterpret_cast<monitor_table_t*>(data);
  if (table->count >= table->entries.size()) return FALSE;
  MONITORINFOEXW info;
  if (GetMonitorInfoW(monitor, &info)) table->entries[table->count++] = info;
  return TRUE;
}

// Moves the window without resizing it; when no monitor is chosen, the window stays where it is.
void set_osr_page_position(const logger::log_callback_t& log, HWND window, const std::string& display,
                           const RECT& rect) {
  log_version(log, display, rect);
  const std::string label = "set_osr_page_position";
  if (const std::optional<monitor_choice_t> choice = choose_monitor(log, label, display)) {
    const POINT corner = corner_on_monitor(log, label, rect, *choice, desktop_origin(log, choice->walked));
    SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE);
  }
}

void set_single_page_position(const logger::log_callback_t& log, HWND window, const std::string& page,
                              const std::string& display, const RECT& rect) {
  logger::log_format(log, logger::level_t::info, "set_page_position left:%d, top:%d, right:%d, bottom:%d", rect.left,
                     rect.top, rect.right, rect.bottom);
  const std::string label = "set_single_page_position";
  const std::optional<monitor_choice_t> choice = choose_monitor(log, label, display);
  RECT shown{};
  // Also gives up when the window's current rectangle cannot be read.
  if (!choice || !GetWindowRect(window, &shown)) return;
  const POINT corner = corner_on_monitor(log, label, rect, *choice, POINT{0, 0});
  // The new corner goes with the window's current size through clip_page_window. When that call
  // refuses the rectangle, the window is not moved.
  const std::optional<RECT> placed = zorvik::cef::clip_page_window(
      {corner.x, corner.y, std::int64_t{corner.x} + shown.right - shown.left,
       std::int64_t{corner.y} + shown.bottom - shown.top},
      page, log);
  if (placed) SetWindowPos(window, nullptr, placed->left, placed->top, 0, 0, SWP_NOSIZE);
}

HWND find_desktop_list_view() {
  // Progman is tried first, then each top-level WorkerW in turn; the first one holding an icon
  // list wins.
  if (HWND icons = find_list_view_in(FindWindowW(L"Progman", nullptr))) return icons;
  for (HWND worker = FindWindowExW(nullptr, nullptr, L"WorkerW", nullptr); worker;
       worker = FindWindowExW(nullptr, worker, L"WorkerW", nullptr)) {
    if (HWND icons = find_list_view_in(worker)) return icons;
  }
  return nullptr;
}

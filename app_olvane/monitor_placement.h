#pragma once
// Where the off-screen main page goes: the monitor table, the choice of a monitor by display
// name, the placement inside the desktop and the desktop's icon list.
#include <array>
#include <cstddef>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "platform/win/monitors.h"

// Room for this many monitors; further ones are ignored.
constexpr std::size_t monitor_table_size = 10;

// The monitors as the last refresh found them, entries [0, count).
struct monitor_table_t {
  std::array<MONITORINFOEXW, monitor_table_size> entries{};
  std::size_t count = 0;
};

// Process-wide; used on the GUI thread only.
extern monitor_table_t monitor_table;

// The display enumeration's callback: files the monitor at the next free entry of the table
// passed as `data`.
BOOL monitor_enum_proc(HMONITOR monitor, HDC dc, LPRECT monitor_rect, LPARAM data);

// Moves the window to rect's corner on the monitor `display` names ("secondary": the first
// monitor that is not the primary one; anything else: the primary), in the coordinates of a
// desktop whose origin is the top-left corner of the leftmost and topmost monitor.
void set_osr_page_position(const logger::log_callback_t& log, HWND window, const std::string& display,
                           const RECT& rect);

// Moves the dialog or desktop-layer page `page` to rect's corner on the monitor `display` names,
// keeping its distance from the right edge of that monitor's work area, as far as the window then
// lies on the screens (zorvik::cef::clip_page_window).
void set_single_page_position(const logger::log_callback_t& log, HWND window, const std::string& page,
                              const std::string& display, const RECT& rect);

// The window of the desktop's icon list; null when there is none (always on X11).
HWND find_desktop_list_view();

/*
 * Gathers Windows helpers that the main window code shares, each working on its own with no shared
 * state. They publish a window handle in a named page-file mapping, place page windows in the
 * primary work area, build the screen-size reply, screen and log messages sent from other
 * processes, show or restore a window, pop up the tray menu and remove the tray icon. They also
 * supply the quit steps. bound_every_quit arms a fallback that runs prepare_own_end and ends the
 * engine's processes when a quit overruns its bound, and begin_own_quit starts the program's own
 * bounded quit.
 */
#include "app_shared/main_window.h"

#include <json/json.h>

#include <cstdlib>

#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/wrapping_math.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/cef/cef_app.h"
#include "platform/win/gui_thread.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/menu.h"
#include "platform/win/monitors.h"
#include "platform/win/quit_bound.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/tray.h"
#include "platform/win/window.h"

namespace zorvik {
namespace {

constexpr DWORD block_size = 4096;
// This value is given as cbSize to Shell_NotifyIconW in remove_tray_icon.
constexpr DWORD notify_icon_data_size = 956;

}  // namespace

void handle_block_t::map_file(std::uint32_t value, const std::wstring& name) {
  // Any earlier mapping is released first, so map_file can be called again on the same block.
  release();
  // INVALID_HANDLE_VALUE backs the mapping with the page file, whose pages start zeroed. A name
  // that already exists opens that mapping instead of creating a new one.
  handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, block_size, name.c_str());
  if (!handle_) return;
  // Size 0 maps the whole 4096-byte mapping.
  view_ = MapViewOfFile(handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (!view_) return;
  auto* bytes = static_cast<unsigned char*>(view_);
  // Writes the value byte by byte, lowest first: 0x00120A4C is stored as 4C 0A 12 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void handle_block_t::release() {
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  if (view_) {
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
}

std::uint32_t handle_value(HWND window) {
  // Going through uintptr_t keeps only the low 32 bits of the handle.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}

RECT primary_work_area() {
  RECT area{};
  // The result is not checked; on failure the rectangle stays all zero.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

cef::asked_rect_t page_location_rect(const std::string& location, std::int64_t width, std::int64_t height) {
  const RECT area = primary_work_area();
  // The sizes are taken in 64 bits so the arithmetic with width and height cannot overflow int.
  const std::int64_t area_width = std::int64_t{area.right} - area.left;
  const std::int64_t area_height = std::int64_t{area.bottom} - area.top;
  // With a work area of {0, 0, 1920, 1040} and a 300 × 200 page, this gives {1620, 840, 1920,
  // 1040}.
  if (location == "right_bottom") return {area.right - width, area.bottom - height, area.right, area.bottom};
  if (location == "right_top") return {area_width - width, area.top, area_width, area.top + height};
  if (location == "left_bottom") return {area.left, area_height - height, area.left + width, area_height};
  if (location == "left_top") return {area.left, area.top, area.left + width, area.top + height};
  if (location == "center_bottom") {
    const std::int64_t left = (area_width - width) / 2;
    // The page sits 60 px above the bottom; in the same 1920 × 1040 area a 300 × 200 page gets
    // {810, 780, 1110, 980}.
    return {left, area_height - height - 60, left + width, area_height - 60};
  }
  const std::int64_t left = (area_width - width) / 2;
  // Centred: (1920 − 300) / 2 = 810 and (1040 − 200) / 2 = 420, so the rect is {810, 420, 1110,
  // 620}.
  const std::int64_t top = (area_height - height) / 2;
  return {left, top, left + width, top + height};
}

std::string sys_resolution_ratio_reply() {
  const RECT area = primary_work_area();
  Json::Value size;
  size["w"] = wrapping_sub(area.right, area.left);
  size["h"] = wrapping_sub(area.bottom, area.top);
  // Reply code 0 with empty text and the size as its data.
  return api_reply(0, "", size);
}

bool sent_from_this_process(const logger::log_callback_t& log, UINT message) {
  // Messages from this process pass without a log line.
  if (!win::message_from_other_process()) return true;
  logger::log_format(log, logger::level_t::warning, "message %d from another process ignored.", message);
  return false;
}

void log_other_sender(const logger::log_callback_t& log, UINT message) {
  if (!win::message_from_other_process()) return;
  // A sender of 0 means the process could not be told.
  if (const DWORD sender = win::message_sender_process(); sender != 0) {
    logger::log_format(log, logger::level_t::info, "message %u from process %u.", message, sender);
  } else {
    logger::log_format(log, logger::level_t::info, "message %u from another process.", message);
  }
}

bool restore_or_show(const logger::log_callback_t& log, HWND window) {
  if (!window) {
    logger::log_format(log, logger::level_t::debug, "show_visible h is invalid");
    return false;
  }
  // A minimised window needs SW_RESTORE, because SW_SHOW leaves it minimised.
  if (::IsIconic(window)) {
    logger::log_format(log, logger::level_t::debug, "show_visible h is IsIconic");
    ::ShowWindow(window, SW_RESTORE);
  } else {
    logger::log_format(log, logger::level_t::debug, "show_visible h is !IsIconic");
    ::ShowWindow(window, SW_SHOW);
  }
  return true;
}

UINT track_tray_menu(HWND owner, WORD menu_id, const std::function<void(HMENU popup)>& adjust) {
  POINT cursor{};
  GetCursorPos(&cursor);
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(menu_id));
  HMENU popup = GetSubMenu(menu, 0);
  if (adjust) adjust(popup);
  // Making the owner the foreground window first lets the menu close when the user clicks
  // elsewhere.
  SetForegroundWindow(owner);
  // TPM_RETURNCMD returns the chosen item's id instead of posting WM_COMMAND, and returns 0 when
  // the menu is dismissed.
  const UINT command = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner, nullptr);
  // Destroying the loaded menu also destroys its pop-up.
  DestroyMenu(menu);
  return command;
}

void remove_tray_icon(HWND owner, UINT id, HICON icon) {
  // The record is zeroed and filled here instead of being shared with the GUI thread's.
  NOTIFYICONDATAW removed{};
  removed.cbSize = notify_icon_data_size;
  removed.hWnd = owner;
  removed.uID = id;
  removed.hIcon = icon;
  Shell_NotifyIconW(NIM_DELETE, &removed);
}

void end_other_copies() { sys_util::end_own_processes_running(L"/proc/self/exe"); }

void prepare_own_end() {
  // Logs are flushed first, so the lines written while quitting reach their files before the named
  // objects and the socket go.
  logger::sink::flush_all_per_day_files_for_exit();
  win::release_named_objects();
  win::close_own_message_socket();
}

void bound_every_quit() {
  // The fallback runs only when a quit outlasts signal_quit_bound.
  win::bound_quits(signal_quit_bound, [] {
    prepare_own_end();
    cef_end_engine_processes_now();
  });
}

void begin_own_quit() { win::begin_bounded_quit(own_quit_bound, 0); }

void end_own_process_now(int status) {
  cef_end_engine_processes_now();
  // std::_Exit skips atexit handlers and static destructors, which is why prepare_own_end does its
  // own flushing.
  std::_Exit(status);
}

}  // namespace zorvik

#include "platform/win/input.h"

#include <gdk/gdk.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/win/gui_thread.h"
#include "platform/win/window.h"

namespace {

std::mutex key_state_mutex;
std::map<int, short> headless_key_states;
HWND capture_window = nullptr;

GdkModifierType pointer_modifiers() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType state{};
  if (pointer) {
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &state);
  }
  return state;
}

short gdk_key_state(int virtual_key) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  if (!keymap) return 0;
  const guint modifiers = gdk_keymap_get_modifier_state(keymap) | pointer_modifiers();
  const auto down = [modifiers](guint mask) -> short { return (modifiers & mask) ? short(0x8000) : short(0); };
  switch (virtual_key) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return down(GDK_SHIFT_MASK);
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return down(GDK_CONTROL_MASK);
    case VK_MENU: case VK_LMENU: case VK_RMENU: return down(GDK_MOD1_MASK);
    case VK_LBUTTON: return down(GDK_BUTTON1_MASK);
    case VK_MBUTTON: return down(GDK_BUTTON2_MASK);
    case VK_RBUTTON: return down(GDK_BUTTON3_MASK);
    case VK_CAPITAL: return gdk_keymap_get_caps_lock_state(keymap) ? 1 : 0;
    case VK_NUMLOCK: return gdk_keymap_get_num_lock_state(keymap) ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

short GetKeyState(int virtual_key) {
  if (win::current_gui_backend() == win::gui_backend::gtk) return gdk_key_state(virtual_key);
  std::lock_guard lock(key_state_mutex);
  auto it = headless_key_states.find(virtual_key);
  return it == headless_key_states.end() ? 0 : it->second;
}

short GetAsyncKeyState(int virtual_key) {
  return static_cast<short>(GetKeyState(virtual_key) & 0x8000);
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = {};
  if (win::current_gui_backend() != win::gui_backend::gtk) return TRUE;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  if (!seat) return FALSE;
  int x = 0;
  int y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  *point = {x, y};
  return TRUE;
}

namespace {

bool contains(HWND window, POINT point) {
  RECT rect;
  return IsWindowVisible(window) && GetWindowRect(window, &rect) && point.x >= rect.left &&
         point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The topmost visible child of `window` under the point, recursively.
HWND deepest_at(HWND window, POINT point) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (contains(child, point)) return deepest_at(child, point);
  }
  return window;
}

}  // namespace

HWND WindowFromPoint(POINT point) {
  for (HWND top = GetTopWindow(nullptr); top; top = GetWindow(top, GW_HWNDNEXT)) {
    if (contains(top, point)) return deepest_at(top, point);
  }
  return nullptr;
}

HWND SetCapture(HWND window) {
  std::lock_guard lock(key_state_mutex);
  return std::exchange(capture_window, IsWindow(window) ? window : nullptr);
}

BOOL ReleaseCapture() {
  std::lock_guard lock(key_state_mutex);
  capture_window = nullptr;
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(key_state_mutex);
  return IsWindow(capture_window) ? capture_window : nullptr;
}

namespace win {

LPARAM pack_key_lparam(const key_flags& flags) {
  std::uint32_t value = flags.repeat_count;
  value |= static_cast<std::uint32_t>(flags.scan_code) << 16;
  if (flags.extended) value |= 1u << 24;
  if (flags.alt_down) value |= 1u << 29;
  if (flags.was_down) value |= 1u << 30;
  if (flags.releasing) value |= 1u << 31;
  return static_cast<LPARAM>(static_cast<std::int32_t>(value));
}

key_flags unpack_key_lparam(LPARAM lparam) {
  const auto value = static_cast<std::uint32_t>(lparam);
  return {static_cast<WORD>(value & 0xFFFF), static_cast<BYTE>((value >> 16) & 0xFF),
          (value & (1u << 24)) != 0, (value & (1u << 29)) != 0, (value & (1u << 30)) != 0,
          (value & (1u << 31)) != 0};
}

HWND deepest_window_at(HWND window, POINT point) { return deepest_at(window, point); }

LPARAM pack_point_lparam(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(x)),
                    static_cast<WORD>(static_cast<std::int16_t>(y)));
}

void set_key_state(int virtual_key, bool down, bool toggled) {
  std::lock_guard lock(key_state_mutex);
  headless_key_states[virtual_key] =
      static_cast<short>((down ? 0x8000 : 0) | (toggled ? 1 : 0));
}

}  // namespace win

/*
 * Serves key state and cursor position from the installed input source, or from a headless one
 * that tests fill when none is installed. Finds the window under a point by walking the top-level
 * windows from GetTopWindow through GW_HWNDNEXT, then descending into the first visible child that
 * contains the point. One capture holder is shared by all threads under a mutex; changing it tells
 * the presenter and sends WM_CAPTURECHANGED to the local window that lost it. Also packs and
 * unpacks the lParam of key and mouse messages.
 */
#include "platform/win/input.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win/detail/input_source.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace {

std::mutex capture_mutex;
HWND capture_window = nullptr;

// Key states the tests set; the cursor stays at the origin.
class headless_input final : public win::detail::input_source {
 public:
  short key_state(int virtual_key) override {
    std::lock_guard lock(mutex_);
    auto it = key_states_.find(virtual_key);
    return it == key_states_.end() ? 0 : it->second;
  }
  std::optional<POINT> cursor_position() override { return POINT{}; }
  void set_key_state(int virtual_key, short state) {
    std::lock_guard lock(mutex_);
    key_states_[virtual_key] = state;
  }

 private:
  std::mutex mutex_;
  std::map<int, short> key_states_;
};

headless_input& headless() {
  static headless_input instance;
  return instance;
}

// Atomic so that set_input_source on one thread and input() on another can exchange the pointer
// without a data race.
std::atomic<win::detail::input_source*> installed_source{nullptr};  // null: headless

win::detail::input_source& input() {
  // Read once into a local so the null check and the dereference see the same pointer, even if
  // another thread installs a source between them.
  win::detail::input_source* source = installed_source;
  return source ? *source : headless();
}

}  // namespace

short GetKeyState(int virtual_key) { return input().key_state(virtual_key); }

short GetAsyncKeyState(int virtual_key) {
  // Keeps only the down bit and drops the toggle bit: a state of 0x8001 gives 0x8000.
  return static_cast<short>(GetKeyState(virtual_key) & 0x8000);
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  const std::optional<POINT> cursor = input().cursor_position();
  *point = cursor.value_or(POINT{});
  return cursor ? TRUE : FALSE;
}

namespace {

// The rectangle is half-open: a point at x == rect.right is outside. A hidden window never
// contains a point, so its whole subtree is skipped.
bool contains(HWND window, POINT point) {
  RECT rect;
  return IsWindowVisible(window) && GetWindowRect(window, &rect) && point.x >= rect.left &&
         point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The topmost visible child of `window` under the point, recursively.
HWND deepest_at(HWND window, POINT point) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // The first child in GW_HWNDNEXT order that contains the point wins, and only its subtree is
    // searched; later siblings are never examined.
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

namespace {

// The window that loses the capture hears of it (lParam: the new holder).
HWND change_capture(HWND next) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(capture_mutex);
    // Only the swap is under the lock; the notifications below run outside it, so a
    // WM_CAPTURECHANGED handler can call SetCapture or GetCapture without blocking on
    // capture_mutex.
    previous = std::exchange(capture_window, next);
  }
  // Setting the same holder again notifies nobody.
  if (previous == next) return previous;
  win::detail::tell_presenter_soon([next](win::detail::window_presenter& p) { p.capture_changed(next); });
  if (previous && win::detail::is_local_window(previous)) {
    SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(next));
  }
  return previous;
}

}  // namespace

// A window of another process releases the capture instead, so the call acts like ReleaseCapture
// but returns the previous holder.
HWND SetCapture(HWND window) { return change_capture(win::detail::is_local_window(window) ? window : nullptr); }

BOOL ReleaseCapture() {
  change_capture(nullptr);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(capture_mutex);
  // A holder that is no longer a local window reads as null, although capture_window still keeps
  // its handle.
  return win::detail::is_local_window(capture_window) ? capture_window : nullptr;
}

namespace win {

LPARAM pack_key_lparam(const key_flags& flags) {
  std::uint32_t value = flags.repeat_count;
  value |= static_cast<std::uint32_t>(flags.scan_code) << 16;
  if (flags.extended) value |= 1u << 24;
  if (flags.alt_down) value |= 1u << 29;
  if (flags.was_down) value |= 1u << 30;
  if (flags.releasing) value |= 1u << 31;
  // Casting through int32 makes bit 31 sign-extend on a 64-bit LPARAM: releasing, was_down and a
  // repeat count of 1 give 0xC0000001, which becomes -1073741823.
  return static_cast<LPARAM>(static_cast<std::int32_t>(value));
}

key_flags unpack_key_lparam(LPARAM lparam) {
  // Only the low 32 bits are read, so the sign extension added by pack_key_lparam does not matter.
  const auto value = static_cast<std::uint32_t>(lparam);
  return {static_cast<WORD>(value & 0xFFFF), static_cast<BYTE>((value >> 16) & 0xFF),
          (value & (1u << 24)) != 0, (value & (1u << 29)) != 0, (value & (1u << 30)) != 0,
          (value & (1u << 31)) != 0};
}

HWND deepest_window_at(HWND window, POINT point) { return deepest_at(window, point); }

LPARAM pack_point_lparam(int x, int y) {
  // Each coordinate is cut to signed 16 bits: x = -1 packs as 0xFFFF, and x = 70000 wraps to 4464.
  return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(x)),
                    static_cast<WORD>(static_cast<std::int16_t>(y)));
}

void set_key_state(int virtual_key, bool down, bool toggled) {
  // Only the headless source stores this, so GetKeyState ignores it while another source is
  // installed.
  headless().set_key_state(virtual_key, static_cast<short>((down ? 0x8000 : 0) | (toggled ? 1 : 0)));
}

void detail::set_input_source(input_source* source) { installed_source = source; }

}  // namespace win

/*
 * Translates between GDK keyvals and Windows virtual keys, and turns GDK key, button and scroll
 * events into the window messages Windows would send. One table of named keys serves both
 * directions of the key mapping and marks extended keys; letters, digits, key pad digits and
 * function keys are mapped by range. key_messages_of builds the keystroke flags and adds a
 * character message to a press, and mouse_message_of picks the button or wheel message. The input
 * source reads modifier, button and lock state and the pointer position from the default GDK
 * display.
 */
#include "platform/win/gtk/gtk_input.h"

#include <cmath>

#include <gdk/gdkkeysyms.h>

#include "platform/win/detail/input_source.h"
#include "platform/win/detail/monitor_source.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"

namespace win {
namespace {

// One row of the named key table: a GDK keyval, the virtual key it gives, and whether its
// keystroke carries the extended flag.
struct key_entry {
  guint keyval;
  int virtual_key;
  bool extended;
};

// Both directions search front to back. Several keyvals give one virtual key (Tab and
// ISO_Left_Tab, both Shifts, Return, KP_Enter and Linefeed), and keyval_of_virtual_key takes the
// first matching row, so VK_RETURN maps back to GDK_KEY_Return and VK_INSERT to GDK_KEY_Insert,
// not to their key pad rows.
constexpr key_entry named_keys[] = {
    {GDK_KEY_BackSpace, VK_BACK, false},   {GDK_KEY_Tab, VK_TAB, false},
    {GDK_KEY_ISO_Left_Tab, VK_TAB, false}, {GDK_KEY_Clear, VK_CLEAR, false},
    {GDK_KEY_Return, VK_RETURN, false},    {GDK_KEY_KP_Enter, VK_RETURN, true},
    // What X clients that type text (XTEST) press for a line break.
    {GDK_KEY_Linefeed, VK_RETURN, false},
    {GDK_KEY_Shift_L, VK_SHIFT, false},    {GDK_KEY_Shift_R, VK_SHIFT, false},
    {GDK_KEY_Control_L, VK_CONTROL, false}, {GDK_KEY_Control_R, VK_CONTROL, true},
    {GDK_KEY_Alt_L, VK_MENU, false},       {GDK_KEY_Alt_R, VK_MENU, true},
    {GDK_KEY_Pause, VK_PAUSE, false},      {GDK_KEY_Caps_Lock, VK_CAPITAL, false},
    {GDK_KEY_Escape, VK_ESCAPE, false},    {GDK_KEY_space, VK_SPACE, false},
    {GDK_KEY_Page_Up, VK_PRIOR, true},     {GDK_KEY_Page_Down, VK_NEXT, true},
    {GDK_KEY_End, VK_END, true},           {GDK_KEY_Home, VK_HOME, true},
    {GDK_KEY_Left, VK_LEFT, true},         {GDK_KEY_Up, VK_UP, true},
    {GDK_KEY_Right, VK_RIGHT, true},       {GDK_KEY_Down, VK_DOWN, true},
    {GDK_KEY_Insert, VK_INSERT, true},     {GDK_KEY_Delete, VK_DELETE, true},
    {GDK_KEY_Super_L, VK_LWIN, true},      {GDK_KEY_Super_R, VK_RWIN, true},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY, false}, {GDK_KEY_KP_Add, VK_ADD, false},
    {GDK_KEY_KP_Separator, VK_SEPARATOR, false}, {GDK_KEY_KP_Subtract, VK_SUBTRACT, false},
    {GDK_KEY_KP_Decimal, VK_DECIMAL, false}, {GDK_KEY_KP_Divide, VK_DIVIDE, true},
    {GDK_KEY_Num_Lock, VK_NUMLOCK, true},  {GDK_KEY_Scroll_Lock, VK_SCROLL, false},
    {GDK_KEY_KP_Insert, VK_INSERT, false}, {GDK_KEY_KP_Delete, VK_DELETE, false},
    {GDK_KEY_KP_Home, VK_HOME, false},     {GDK_KEY_KP_End, VK_END, false},
    {GDK_KEY_KP_Left, VK_LEFT, false},     {GDK_KEY_KP_Right, VK_RIGHT, false},
    {GDK_KEY_KP_Up, VK_UP, false},         {GDK_KEY_KP_Down, VK_DOWN, false},
    {GDK_KEY_KP_Page_Up, VK_PRIOR, false}, {GDK_KEY_KP_Page_Down, VK_NEXT, false},
};

// Linear search; null for a keyval with no row.
const key_entry* named_key(guint keyval) {
  for (const auto& entry : named_keys) {
    if (entry.keyval == keyval) return &entry;
  }
  return nullptr;
}

// Messages of the left, middle and right buttons (GDK buttons 1, 2, 3).
struct button_entry {
  // The GDK state bit of this button, used to set or clear it in the reported key flags.
  guint mask;
  UINT down, up, double_click;
};
// Indexed by GDK button number less one, so the order must stay left, middle, right.
constexpr button_entry buttons[] = {
    {GDK_BUTTON1_MASK, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
    {GDK_BUTTON2_MASK, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
    {GDK_BUTTON3_MASK, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
};

// Only the three buttons, Shift and Control are reported; Alt and other modifiers have no MK_ flag
// here.
WORD mouse_key_flags(guint state) {
  WORD flags = 0;
  if (state & GDK_BUTTON1_MASK) flags |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) flags |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) flags |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) flags |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) flags |= MK_CONTROL;
  return flags;
}

// Each discrete step is one notch of 120. A smooth scroll scales delta_y and flips its sign, since
// GDK_SCROLL_DOWN is negative here: delta_y 0.5 gives -60. A motion under 1/120 truncates to 0 and
// gives nothing, as do left and right scrolls.
std::optional<int> wheel_delta_of(const GdkEventScroll& event) {
  switch (event.direction) {
    case GDK_SCROLL_UP: return WHEEL_DELTA;
    case GDK_SCROLL_DOWN: return -WHEEL_DELTA;
    case GDK_SCROLL_SMOOTH: {
      const int delta = static_cast<int>(-event.delta_y * WHEEL_DELTA);
      return delta ? std::optional<int>(delta) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The character a press types: every key that gives VK_RETURN types a carriage return, as
// Enter does on Windows (GDK gives the line feed key 10 and the key pad's Enter none).
gunichar character_of(guint keyval) {
  // Any other key types what gdk_keyval_to_unicode gives, which is 0 for keys with no character.
  const auto* entry = named_key(keyval);
  if (entry && entry->virtual_key == VK_RETURN) return '\r';
  return gdk_keyval_to_unicode(keyval);
}

}  // namespace

// Letters map to their upper-case codes whatever the case of the keyval, so both GDK_KEY_q and
// GDK_KEY_Q give 'Q'. The ranges are checked before the table; 0 for a keyval with no virtual key.
int virtual_key_of(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + static_cast<int>(keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + static_cast<int>(keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + static_cast<int>(keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) {
    return VK_NUMPAD0 + static_cast<int>(keyval - GDK_KEY_KP_0);
  }
  // F1 to F24 run contiguously in both sets, so GDK_KEY_F5 gives VK_F1 + 4.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  const auto* entry = named_key(keyval);
  return entry ? entry->virtual_key : 0;
}

// Inverse of virtual_key_of over its ranges; letters map to the lower-case keyval, so 'A' gives
// GDK_KEY_a. For named keys the first table row wins. 0 when nothing matches, which x_key_of takes
// as a key not on the keyboard.
guint keyval_of_virtual_key(int virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return GDK_KEY_a + static_cast<guint>(virtual_key - 'A');
  if (virtual_key >= '0' && virtual_key <= '9') return GDK_KEY_0 + static_cast<guint>(virtual_key - '0');
  if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9) {
    return GDK_KEY_KP_0 + static_cast<guint>(virtual_key - VK_NUMPAD0);
  }
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) return GDK_KEY_F1 + static_cast<guint>(virtual_key - VK_F1);
  for (const auto& entry : named_keys) {
    if (entry.virtual_key == virtual_key) return entry.keyval;
  }
  return 0;
}

// A release gives a single key-up. A press gives a key-down and, when the key types a character
// and Control is not held, a character message with the same lparam. Alt without Control selects
// the SYS variants. was_down is the caller's record of the key already being down and counts only
// on a press.
std::vector<window_message> key_messages_of(const GdkEventKey& event, bool was_down) {
  const bool pressing = event.type == GDK_KEY_PRESS;
  const bool alt = event.state & GDK_MOD1_MASK;
  const bool system = alt && !(event.state & GDK_CONTROL_MASK);
  const auto* entry = named_key(event.keyval);
  key_flags flags;
  // X key codes are the PC scan codes plus 8.
  flags.scan_code = static_cast<BYTE>(event.hardware_keycode >= 8 ? event.hardware_keycode - 8 : 0);
  flags.extended = entry && entry->extended;
  flags.alt_down = alt;
  // A release always reports the key as previously down, as WM_KEYUP does on Windows.
  flags.was_down = pressing ? was_down : true;
  flags.releasing = !pressing;
  const LPARAM lparam = pack_key_lparam(flags);
  const auto virtual_key = static_cast<WPARAM>(virtual_key_of(event.keyval));

  std::vector<window_message> messages;
  if (!pressing) {
    messages.push_back({system ? WM_SYSKEYUP : WM_KEYUP, virtual_key, lparam});
    return messages;
  }
  messages.push_back({system ? WM_SYSKEYDOWN : WM_KEYDOWN, virtual_key, lparam});
  const gunichar character = character_of(event.keyval);
  // Control suppresses the character, so Ctrl+C sends only its key-down.
  if (character && !(event.state & GDK_CONTROL_MASK)) {
    messages.push_back({system ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(character), lparam});
  }
  return messages;
}

}  // namespace win

namespace win {

// True when GDK reported a GDK_2BUTTON_PRESS for the same button and this press lies within
// `distance` of the previous one on each axis (a square, not a circle): with distance 4, a move of
// 3 across and 4 down still completes the double click.
bool completes_double_click(const GdkEventButton& press, const GdkEvent* reported, double previous_x_root,
                            double previous_y_root, int distance) {
  return reported && reported->type == GDK_2BUTTON_PRESS && reported->button.button == press.button &&
         std::abs(press.x_root - previous_x_root) <= distance && std::abs(press.y_root - previous_y_root) <= distance;
}

// Maps one GDK event to a mouse message with its key flags in wParam; lParam is left 0 here.
// Buttons beyond 3, other scroll directions and other event types give nothing.
std::optional<window_message> mouse_message_of(const GdkEvent& event, bool double_click) {
  switch (event.type) {
    case GDK_MOTION_NOTIFY:
      return window_message{WM_MOUSEMOVE, mouse_key_flags(event.motion.state), 0};
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      if (event.button.button < 1 || event.button.button > 3) return std::nullopt;
      const button_entry& button = buttons[event.button.button - 1];
      // X reports the state from before the event, so a release clears the button's own bit and a
      // press sets it: releasing the left button while the right is held gives MK_RBUTTON alone.
      if (event.type == GDK_BUTTON_RELEASE) {
        return window_message{button.up, mouse_key_flags(event.button.state & ~button.mask), 0};
      }
      return window_message{double_click ? button.double_click : button.down,
                            mouse_key_flags(event.button.state | button.mask), 0};
    }
    case GDK_SCROLL: {
      const auto delta = wheel_delta_of(event.scroll);
      if (!delta) return std::nullopt;
      // The signed delta goes into the high word through a 16-bit cast, so -120 is stored as
      // 0xFF88.
      return window_message{WM_MOUSEWHEEL,
                            MAKEWPARAM(mouse_key_flags(event.scroll.state), static_cast<WORD>(static_cast<std::int16_t>(*delta))), 0};
    }
    default: return std::nullopt;
  }
}

}  // namespace win

namespace win::detail {
namespace {

// Null when there is no default display.
GdkSeat* default_seat() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_default_seat(display) : nullptr;
}

// Button and modifier state of the pointer device, read against the root window; empty when there
// is no seat or pointer.
GdkModifierType pointer_modifiers() {
  GdkSeat* seat = default_seat();
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType state{};
  if (pointer) {
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &state);
  }
  return state;
}

// The key state and the pointer as the X server has them.
class gdk_input_source final : public input_source {
 public:
  // Keys that are down report the high bit 0x8000 and toggles report the low bit 1, as GetKeyState
  // does. Left and right variants share one mask, so VK_LSHIFT is down when either Shift is. Any
  // other key, and every key when there is no keymap, gives 0.
  short key_state(int virtual_key) override {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    if (!keymap) return 0;
    // The keymap's modifier state has no button bits, so the pointer's state is merged in for
    // VK_LBUTTON, VK_MBUTTON and VK_RBUTTON.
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

  // Reads the pointer's position on its screen and passes it through screen_point; nothing without
  // a default seat.
  std::optional<POINT> cursor_position() override {
    GdkSeat* seat = default_seat();
    if (!seat) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return screen_point({x, y});
  }
};

}  // namespace

input_source& gtk_input_source() {
  static gdk_input_source instance;
  return instance;
}

}  // namespace win::detail

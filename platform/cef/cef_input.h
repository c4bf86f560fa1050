// Input events a host sends into a windowless browser, and the key events handlers see.
#pragma once

#include <cstdint>

// Modifier and button state of an input event (bit values as the engine defines them).
enum cef_event_flags_t : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT };

// A mouse position in view coordinates with the EVENTFLAG_* state.
struct CefMouseEvent {
  int x = 0;
  int y = 0;
  uint32_t modifiers = 0;
  friend bool operator==(const CefMouseEvent&, const CefMouseEvent&) = default;
};

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

// windows_key_code is a Windows virtual key (for KEYEVENT_CHAR the character code);
// native_key_code is the key message's lParam.
struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
  friend bool operator==(const CefKeyEvent&, const CefKeyEvent&) = default;
};

// Input of windowless browsers: the host's Send* calls as the GDK events a window would get.
#include "platform/cef/webkit/offscreen.h"

#include "platform/win/gtk/gtk_input.h"

namespace cef_webkit {
namespace {

// One wheel notch in the engine's deltas; GDK's smooth deltas count notches, downwards.
constexpr double wheel_notch = 120.0;

guint state_of(uint32_t modifiers) {
  struct flag_mask {
    uint32_t flag;
    GdkModifierType mask;
  };
  static constexpr flag_mask masks[] = {
      {EVENTFLAG_SHIFT_DOWN, GDK_SHIFT_MASK},          {EVENTFLAG_CONTROL_DOWN, GDK_CONTROL_MASK},
      {EVENTFLAG_ALT_DOWN, GDK_MOD1_MASK},             {EVENTFLAG_CAPS_LOCK_ON, GDK_LOCK_MASK},
      {EVENTFLAG_NUM_LOCK_ON, GDK_MOD2_MASK},          {EVENTFLAG_LEFT_MOUSE_BUTTON, GDK_BUTTON1_MASK},
      {EVENTFLAG_MIDDLE_MOUSE_BUTTON, GDK_BUTTON2_MASK}, {EVENTFLAG_RIGHT_MOUSE_BUTTON, GDK_BUTTON3_MASK},
  };
  guint state = 0;
  for (const auto& [flag, mask] : masks)
    if (modifiers & flag) state |= mask;
  return state;
}

guint button_of(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_MIDDLE: return GDK_BUTTON_MIDDLE;
    case MBT_RIGHT: return GDK_BUTTON_SECONDARY;
    default: return GDK_BUTTON_PRIMARY;
  }
}

guint32 now() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

GdkSeat* seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }

// A new event for the window, from the seat's pointer or keyboard.
GdkEvent* new_event(GdkEventType type, GdkWindow* window, GdkDevice* device) {
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = TRUE;
  gdk_event_set_device(event, device);
  return event;
}

void deliver(GdkEvent* event) {
  gtk_main_do_event(event);
  gdk_event_free(event);
}

struct typed_key {
  guint keyval = 0;
  guint16 keycode = 0;
  guint8 group = 0;
};

// The key value the key gives with the state (Shift+1 gives "!"), and its hardware code.
typed_key typed_key_of(guint base_keyval, guint state) {
  typed_key key{base_keyval};
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap, base_keyval, &entries, &count) || count == 0) return key;
  key.keycode = static_cast<guint16>(entries[0].keycode);
  key.group = static_cast<guint8>(entries[0].group);
  g_free(entries);
  guint translated = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, key.keycode, static_cast<GdkModifierType>(state), key.group,
                                          &translated, nullptr, nullptr, nullptr))
    key.keyval = translated;
  return key;
}

void deliver_key(GdkWindow* window, bool press, const typed_key& key, guint state) {
  GdkEvent* event = new_event(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE, window, gdk_seat_get_keyboard(seat()));
  event->key.time = now();
  event->key.state = state;
  event->key.keyval = key.keyval;
  event->key.hardware_keycode = key.keycode;
  event->key.group = key.group;
  deliver(event);
}

}  // namespace

// A key down or up is the key of its virtual key code. A character message types its character
// only when the key press before it did not reach the view (a key without a GDK key value):
// otherwise the view's input method typed it already.
void offscreen_view::send_key(const CefKeyEvent& event) {
  const guint state = state_of(event.modifiers);
  if (event.type == KEYEVENT_CHAR) {
    if (last_press_delivered_) return;
    const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(event.windows_key_code));
    const typed_key key{keyval};
    deliver_key(top_window(), true, key, state);
    deliver_key(top_window(), false, key, state);
    return;
  }
  const bool press = event.type != KEYEVENT_KEYUP;
  const guint base = win::keyval_of_virtual_key(event.windows_key_code);
  if (press) last_press_delivered_ = base != 0;
  if (base) deliver_key(top_window(), press, typed_key_of(base, state), state);
}

void offscreen_view::send_click(const CefMouseEvent& mouse, cef_mouse_button_type_t button, bool mouse_up) {
  if (!mouse_up) close_option_menu();
  GdkEvent* event = new_event(mouse_up ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS, view_window(), gdk_seat_get_pointer(seat()));
  event->button.time = now();
  event->button.x = event->button.x_root = mouse.x;
  event->button.y = event->button.y_root = mouse.y;
  event->button.state = state_of(mouse.modifiers);
  event->button.button = button_of(button);
  deliver(event);
}

// The view takes a leave only at a place outside it, whatever place the event names.
void offscreen_view::send_move(const CefMouseEvent& mouse, bool mouse_leave) {
  if (mouse_leave) {
    GdkEvent* event = new_event(GDK_LEAVE_NOTIFY, view_window(), gdk_seat_get_pointer(seat()));
    event->crossing.time = now();
    event->crossing.x = event->crossing.x_root = -1;
    event->crossing.y = event->crossing.y_root = -1;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = GDK_NOTIFY_ANCESTOR;
    event->crossing.state = state_of(mouse.modifiers);
    deliver(event);
    return;
  }
  GdkEvent* event = new_event(GDK_MOTION_NOTIFY, view_window(), gdk_seat_get_pointer(seat()));
  event->motion.time = now();
  event->motion.x = event->motion.x_root = mouse.x;
  event->motion.y = event->motion.y_root = mouse.y;
  event->motion.state = state_of(mouse.modifiers);
  deliver(event);
}

// Positive engine deltas scroll up and left.
void offscreen_view::send_wheel(const CefMouseEvent& mouse, int delta_x, int delta_y) {
  GdkEvent* event = new_event(GDK_SCROLL, view_window(), gdk_seat_get_pointer(seat()));
  event->scroll.time = now();
  event->scroll.x = event->scroll.x_root = mouse.x;
  event->scroll.y = event->scroll.y_root = mouse.y;
  event->scroll.state = state_of(mouse.modifiers);
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  event->scroll.delta_x = -delta_x / wheel_notch;
  event->scroll.delta_y = -delta_y / wheel_notch;
  deliver(event);
}

// Straight to the view: through the off-screen window, GTK would treat it as an X window.
void offscreen_view::send_focus(bool focus) {
  GdkEvent* event = new_event(GDK_FOCUS_CHANGE, view_window(), gdk_seat_get_keyboard(seat()));
  event->focus_change.in = focus;
  gtk_widget_send_focus_change(GTK_WIDGET(view_), event);
  gdk_event_free(event);
}

void offscreen_view::send_capture_lost() {
  GdkEvent* event = new_event(GDK_GRAB_BROKEN, view_window(), gdk_seat_get_pointer(seat()));
  event->grab_broken.keyboard = FALSE;
  deliver(event);
}

}  // namespace cef_webkit

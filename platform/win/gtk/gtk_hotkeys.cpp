// X key grabs on the root window for hotkeys, and the event filter that reports their presses.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <set>

#include "platform/win/detail/hotkey_registry.h"
#include "platform/win/gtk/x11_errors.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/hotkeys.h"

namespace win::detail {
namespace {

constexpr unsigned combination_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* x_display() {
  auto* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The combination with every state of Caps Lock and Num Lock.
std::set<unsigned> lock_variants(Display* display, unsigned modifiers) {
  const unsigned num_lock = XkbKeysymToModifiers(display, XK_Num_Lock);
  return {modifiers, modifiers | LockMask, modifiers | num_lock, modifiers | LockMask | num_lock};
}

struct grab_call {
  Display* display;
  const x_key* key;
  bool grab;
};

void grab_or_ungrab(void* context) {
  const auto& call = *static_cast<grab_call*>(context);
  const Window root = DefaultRootWindow(call.display);
  for (unsigned modifiers : lock_variants(call.display, call.key->modifiers)) {
    if (call.grab) {
      XGrabKey(call.display, static_cast<int>(call.key->keycode), modifiers, root, False,
               GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(call.display, static_cast<int>(call.key->keycode), modifiers, root);
    }
  }
}

// Keys of grabbed combinations that are down now (a further press is auto-repeat).
std::set<unsigned>& keys_down() {
  static std::set<unsigned> keys;
  return keys;
}

GdkFilterReturn filter_root_events(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == KeyRelease) {
    keys_down().erase(event->xkey.keycode);
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  const bool repeat = !keys_down().insert(event->xkey.keycode).second;
  x_key_pressed({event->xkey.keycode, event->xkey.state & combination_mask}, repeat);
  return GDK_FILTER_REMOVE;
}

void watch_root_window() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_window_add_filter(gdk_get_default_root_window(), filter_root_events, nullptr);
}

}  // namespace

std::optional<x_key> x_key_of(UINT modifiers, UINT virtual_key) {
  auto* display = x_display();
  if (!display) return std::nullopt;
  const guint keyval = keyval_of_virtual_key(static_cast<int>(virtual_key));
  const KeyCode keycode = keyval ? XKeysymToKeycode(display, keyval) : 0;
  if (!keycode) return std::nullopt;
  x_key key{keycode, 0};
  if (modifiers & MOD_SHIFT) key.modifiers |= ShiftMask;
  if (modifiers & MOD_CONTROL) key.modifiers |= ControlMask;
  if (modifiers & MOD_ALT) key.modifiers |= Mod1Mask;
  if (modifiers & MOD_WIN) key.modifiers |= Mod4Mask;
  return key;
}

bool grab_x_key(const x_key& key) {
  auto* display = x_display();
  if (!display) return false;
  watch_root_window();
  grab_call call{display, &key, true};
  if (x11_error_of(grab_or_ungrab, &call) == 0) return true;
  // Another client holds some variant: release the ones that were granted.
  ungrab_x_key(key);
  return false;
}

void ungrab_x_key(const x_key& key) {
  auto* display = x_display();
  if (!display) return;
  grab_call call{display, &key, false};
  x11_error_of(grab_or_ungrab, &call);
}

}  // namespace win::detail

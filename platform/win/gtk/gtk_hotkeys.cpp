// X key grabs on the root window for hotkeys, and the event filter that reports their presses.
#include "platform/win/gtk/gtk_backends.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/win/detail/hotkey_grabber.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/gtk/x11_errors.h"
#include "platform/win/hotkeys.h"

namespace win::detail {
namespace {

constexpr UINT combination_modifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

// A key combination as the X server sees it.
struct x_key {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // ShiftMask, ControlMask, Mod1Mask, Mod4Mask
  bool operator==(const x_key&) const = default;
};

// A combination as RegisterHotKey names it: MOD_* bits (MOD_NOREPEAT dropped), virtual key.
using combination = std::pair<UINT, UINT>;

combination combination_of(UINT modifiers, UINT virtual_key) {
  return {modifiers & combination_modifiers, virtual_key};
}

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

// Nothing when the key is not on the keyboard or there is no X display.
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

void ungrab_x_key(const x_key& key) {
  auto* display = x_display();
  if (!display) return;
  grab_call call{display, &key, false};
  x11_error_of(grab_or_ungrab, &call);
}

// Grabs the combination whatever the state of Num Lock and Caps Lock; false (nothing grabbed)
// when another client holds it.
bool grab_x_key(const x_key& key) {
  auto* display = x_display();
  if (!display) return false;
  grab_call call{display, &key, true};
  if (x11_error_of(grab_or_ungrab, &call) == 0) return true;
  // Another client holds some variant: release the ones that were granted.
  ungrab_x_key(key);
  return false;
}

class x_hotkey_grabber final : public hotkey_grabber {
 public:
  DWORD grab(UINT modifiers, UINT virtual_key) override {
    const std::optional<x_key> key = x_key_of(modifiers, virtual_key);
    if (!key) return ERROR_INVALID_PARAMETER;
    watch_root_window();
    if (!grab_x_key(*key)) return ERROR_HOTKEY_ALREADY_REGISTERED;
    grabbed_[combination_of(modifiers, virtual_key)] = *key;
    return ERROR_SUCCESS;
  }

  void release(UINT modifiers, UINT virtual_key) override {
    const auto it = grabbed_.find(combination_of(modifiers, virtual_key));
    if (it == grabbed_.end()) return;
    ungrab_x_key(it->second);
    grabbed_.erase(it);
  }

  // The grabbed combination of a key press, if any.
  std::optional<combination> combination_pressed(const x_key& key) const {
    for (const auto& [grabbed_combination, grabbed_key] : grabbed_) {
      if (grabbed_key == key) return grabbed_combination;
    }
    return std::nullopt;
  }

 private:
  static void watch_root_window();

  std::map<combination, x_key> grabbed_;
};

x_hotkey_grabber& grabber() {
  static x_hotkey_grabber instance;
  return instance;
}

GdkFilterReturn filter_root_events(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == KeyRelease) {
    keys_down().erase(event->xkey.keycode);
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  const bool repeat = !keys_down().insert(event->xkey.keycode).second;
  const auto pressed = grabber().combination_pressed({event->xkey.keycode, event->xkey.state & combination_mask});
  if (pressed) press_hotkey(pressed->first, pressed->second, repeat);
  return GDK_FILTER_REMOVE;
}

void x_hotkey_grabber::watch_root_window() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_window_add_filter(gdk_get_default_root_window(), filter_root_events, nullptr);
}

}  // namespace

hotkey_grabber& gtk_hotkey_grabber() { return grabber(); }

}  // namespace win::detail

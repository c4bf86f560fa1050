// XInput2 raw key events of the whole display for the keyboard hooks. Raw events are only
// reported, never grabbed: the focused window still receives every key.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include "platform/win/detail/key_event_source.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/keyboard_hook.h"

namespace win::detail {
namespace {

Display* x_display() {
  auto* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The opcode of XInputExtension; 0 without it. GDK has announced its XInput2 version already
// (a second, different announcement would be refused), and every XInput2 server reports raw keys.
int xi2_opcode(Display* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ? opcode : 0;
}

void select_raw_keys(Display* display, bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XFlush(display);
}

class raw_key_source final : public key_event_source {
 public:
  void start() override {
    Display* display = x_display();
    opcode_ = display ? xi2_opcode(display) : 0;
    if (!opcode_) return;
    select_raw_keys(display, true);
    // The default filter sees generic events with their data already fetched by GDK.
    gdk_window_add_filter(nullptr, filter_raw_keys, this);
  }

  void stop() override {
    if (!opcode_) return;
    gdk_window_remove_filter(nullptr, filter_raw_keys, this);
    if (Display* display = x_display()) select_raw_keys(display, false);
    opcode_ = 0;
  }

 private:
  static GdkFilterReturn filter_raw_keys(GdkXEvent* native, GdkEvent*, gpointer source) {
    const auto& cookie = static_cast<XEvent*>(native)->xcookie;
    const int opcode = static_cast<raw_key_source*>(source)->opcode_;
    if (cookie.type != GenericEvent || cookie.extension != opcode || !cookie.data) return GDK_FILTER_CONTINUE;
    if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) return GDK_FILTER_CONTINUE;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const KeySym keysym = XkbKeycodeToKeysym(cookie.display, static_cast<KeyCode>(raw->detail), 0, 0);
    const int virtual_key = virtual_key_of(static_cast<guint>(keysym));
    if (virtual_key != 0) {
      raise_key_event(static_cast<DWORD>(virtual_key), static_cast<DWORD>(raw->detail),
                      cookie.evtype == XI_RawKeyPress);
    }
    return GDK_FILTER_REMOVE;
  }

  int opcode_ = 0;
};

}  // namespace

key_event_source& gtk_key_event_source() {
  static raw_key_source source;
  return source;
}

}  // namespace win::detail

// The foreground window follows the window manager's active window (_NET_ACTIVE_WINDOW of the
// root window): one of ours when one of our top-level windows is active, null otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

Atom active_window_atom(Display* display) { return XInternAtom(display, "_NET_ACTIVE_WINDOW", False); }

// The root window's active window; nothing when the window manager does not name one.
std::optional<Window> active_x_window(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), active_window_atom(display), 0, 1,
                                        False, XA_WINDOW, &type, &format, &count, &left, &data);
  std::optional<Window> active;
  if (status == Success && type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return active;
}

HWND window_shown_by(Window x_window) {
  if (x_window == None) return nullptr;
  for (HWND window : all_windows()) {
    GtkWindow* top = GetAncestor(window, GA_PARENT) ? nullptr : gtk_window_of(window);
    GdkWindow* shown = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
    if (shown && gdk_x11_window_get_xid(shown) == x_window) return window;
  }
  return nullptr;
}

void follow_active_window(Display* display) {
  if (const auto active = active_x_window(display)) record_foreground(window_shown_by(*active));
}

GdkFilterReturn filter_active_window(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == PropertyNotify && event->xproperty.atom == active_window_atom(event->xproperty.display)) {
    follow_active_window(event->xproperty.display);
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void start_foreground_watch() {
  static bool watching = false;  // GTK starts once per process, backends may be installed again
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  if (!watching) {
    watching = true;
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                          GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, filter_active_window, nullptr);
  }
  follow_active_window(gdk_x11_display_get_xdisplay(display));
}

}  // namespace win::detail

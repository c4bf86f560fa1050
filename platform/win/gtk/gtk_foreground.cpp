// The foreground window follows the window manager's active window (_NET_ACTIVE_WINDOW of the
// root window): one of ours when one of our top-level windows is active, null otherwise. The
// focus follows the keyboard focus of our top-level windows. Activation is asked of the window
// manager as a pager asks it, which it grants where it may refuse a program's own request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_foreground.h"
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

// Source indication of a _NET_ACTIVE_WINDOW request made for the user, as pagers and taskbars do.
constexpr long source_pager = 2;

// Our top-level window whose GtkWindow has the keyboard focus, or null.
HWND focused_top_window() {
  for (HWND window : all_windows()) {
    GtkWindow* top = GetAncestor(window, GA_PARENT) ? nullptr : gtk_window_of(window);
    if (top && gtk_window_has_toplevel_focus(top)) return window;
  }
  return nullptr;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer window) {
  record_focus(static_cast<HWND>(window));
  return FALSE;
}

// The window getting the focus hears of it after this one lost it: look once both are known.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer window) {
  g_idle_add(
      [](gpointer left) -> gboolean {
        const HWND focus = GetFocus();
        if (focus && GetAncestor(focus, GA_ROOT) == static_cast<HWND>(left)) record_focus(focused_top_window());
        return G_SOURCE_REMOVE;
      },
      window);
  return FALSE;
}

}  // namespace

void watch_focus(GtkWidget* top, HWND window) {
  gtk_widget_add_events(top, GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(top, "focus-in-event", G_CALLBACK(on_focus_in), window);
  g_signal_connect(top, "focus-out-event", G_CALLBACK(on_focus_out), window);
}

guint32 server_time(GtkWidget* top) {
  GdkWindow* surface = gtk_widget_get_window(top);
  if (!surface || !GDK_IS_X11_WINDOW(surface) || !(gdk_window_get_events(surface) & GDK_PROPERTY_CHANGE_MASK)) return 0;
  return gdk_x11_get_server_time(surface);
}

guint32 activate_top_window(GtkWidget* top) {
  const guint32 now = server_time(top);
  if (!now) {
    gtk_window_present(GTK_WINDOW(top));
    return 0;
  }
  GdkWindow* surface = gtk_widget_get_window(top);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(surface);
  event.xclient.message_type = active_window_atom(display);
  event.xclient.format = 32;
  event.xclient.data.l[0] = source_pager;
  event.xclient.data.l[1] = static_cast<long>(now);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // The active window is the top one, as the window manager may not raise it itself.
  gdk_window_raise(surface);
  XFlush(display);
  return now;
}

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

#pragma once
// The GTK side of windows (gtk backend only). A top-level window that is shown gets a
// GtkWindow; every window shown through GTK has a client container (a GtkFixed) in which its
// child windows and a hosted widget are placed. Windows that were never shown, and all windows
// of the headless backend, have no GTK objects.
#include <gtk/gtk.h>

#include "platform/win/types.h"

namespace win {

// Makes `widget` the content of `window`: it fills the window's client area, follows
// MoveWindow/SetWindowPos/ShowWindow of the window and of its ancestors, and is shown once the
// window's top-level window is. The window keeps a reference to the widget until it is
// destroyed or another widget (or null) is hosted. False when the window does not exist.
// GUI thread.
bool host_widget(HWND window, GtkWidget* widget);

// The hosted widget, or null.
GtkWidget* hosted_widget(HWND window);

// The GtkWindow showing `window`'s top-level ancestor, or null while it has none.
GtkWindow* gtk_window_of(HWND window);

// The window whose client container or hosted widget holds `widget` (the nearest), or null.
HWND window_of_widget(GtkWidget* widget);

}  // namespace win

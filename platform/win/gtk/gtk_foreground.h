#pragma once
// Activation and keyboard focus of top-level windows under a window manager (gtk backend).
#include <gtk/gtk.h>

#include "platform/win/types.h"

namespace win::detail {

// The X server's time now, as a property change on the top-level window tells it; 0 when the
// window has none to give (not realised, not on X, or not watching its property changes).
guint32 server_time(GtkWidget* top);

// Asks the window manager to activate a shown top-level window (_NET_ACTIVE_WINDOW as a pager
// sends it, with the server's current time). That time; 0 when the window has none to give.
guint32 activate_top_window(GtkWidget* top);

// The focus of the table follows the keyboard focus of `window`'s new GtkWindow `top`.
void watch_focus(GtkWidget* top, HWND window);

}  // namespace win::detail

#pragma once
// What the gtk backend adds for layered windows (WS_EX_LAYERED), the cursors windows show, the
// caption drag and display changes.
#include <gtk/gtk.h>

#include "platform/win/types.h"

namespace win::detail {

// Gives a new top-level GtkWindow (not yet realised) an RGBA visual and paints it from the
// window's layered picture; its keys become window messages.
void make_layered(GtkWidget* top, HWND window);

// Shows on `top` the cursor `window` shows (nothing while `top` is not realised).
void apply_cursor(GtkWidget* top, HWND window);

// Lets the window manager move `window`'s top-level window while the button stays down, then
// sends WM_EXITSIZEMOVE.
void begin_caption_drag(HWND window, const GdkEventButton& press);

// Sends WM_DISPLAYCHANGE to every top-level window when the screen's size or depth changes.
void start_display_watch();

}  // namespace win::detail

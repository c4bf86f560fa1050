#pragma once
// What the gtk backend adds for layered windows (WS_EX_LAYERED), window regions and canvases,
// the cursors windows show, the caption drag and display changes.
#include <gtk/gtk.h>

#include "platform/win/types.h"

namespace win::detail {

// Gives a new top-level GtkWindow (not yet realised) an RGBA visual and paints it from the
// window's layered picture; its keys become window messages.
void make_layered(GtkWidget* top, HWND window);

// Applies `window`'s constant alpha (as the window's opacity) and shows its colour key again.
void apply_layered_attributes(GtkWidget* top, HWND window);

// Paints `window`'s canvas (what window DCs drew) under the children of its client container.
void show_canvas(GtkWidget* client, HWND window);

// Makes `window`'s region the shape of `top`'s X window, for drawing and input (none: all of it).
void apply_region(GtkWidget* top, HWND window);
// Applies the region again whenever `top` is realised or mapped (GTK resets the input shape
// between the two), and once the window manager has mapped it (so that its frame follows).
void watch_region(GtkWidget* top, HWND window);

// Shows on `top` the cursor `window` shows (nothing while `top` is not realised).
void apply_cursor(GtkWidget* top, HWND window);

// Lets the window manager move `window`'s top-level window while the button stays down, then
// sends WM_EXITSIZEMOVE.
void begin_caption_drag(HWND window, const GdkEventButton& press);

// When the screen's size or monitors change, the windows follow once the change settles
// (monitor_source.h's note_monitor_change), then every top-level window hears WM_DISPLAYCHANGE.
void start_display_watch();
// A place read from the display may already be the window manager's answer to a step of a display
// change that waits, not yet read, in the X queue (its event came before the answer): that change
// begins now, so the place counts as the change's and not as the user's.
void take_queued_layout_step();

}  // namespace win::detail

#pragma once
// Mouse input of GTK as window messages (gtk backend).
#include <gtk/gtk.h>

namespace win::detail {

// Routes GDK's events through the translation into mouse messages (once GTK has started).
void start_gtk_mouse();

// The events a top-level GtkWindow must select so that its windows get mouse messages.
constexpr int mouse_event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK;

}  // namespace win::detail

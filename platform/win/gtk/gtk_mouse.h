#pragma once
// Mouse input of GTK as window messages (gtk backend).
#include <gtk/gtk.h>

#include "platform/win/types.h"

namespace win::detail {

// Routes GDK's events through the translation into mouse messages (once GTK has started).
void start_gtk_mouse();

// The pointer leaving `window`'s new GtkWindow `top` ends its windows' leave tracking with
// WM_MOUSELEAVE (a layered window hears of every leave); a broken pointer grab ends the capture.
void watch_pointer(GtkWidget* top, HWND window);

// While a window holds the capture the pointer is grabbed for its GtkWindow `top`, so that its
// motion and release outside reach it; null releases the grab.
void hold_pointer(GtkWidget* top);

// The events a top-level GtkWindow must select so that its windows get mouse messages.
constexpr int mouse_event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK;

}  // namespace win::detail

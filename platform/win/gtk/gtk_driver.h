#pragma once
// The GTK side of the GUI thread: runs the GUI queue from the GTK main loop.

namespace win::detail {

class gui_driver;

// Starts GTK and attaches the queue's source to the main context; null without a display.
gui_driver* start_gtk_driver();
// Wakes the main context (any thread).
void wake_gtk_driver();

}  // namespace win::detail

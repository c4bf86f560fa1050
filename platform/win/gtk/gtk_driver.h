#pragma once
// The GTK side of the GUI thread: runs the GUI queue from the GTK main loop.

namespace win::detail {

// Starts GTK (false without a display) and attaches the queue's source to the main context.
bool start_gtk_driver();
void stop_gtk_driver();
// Wakes the main context (any thread).
void wake_gtk_driver();
// One main-context iteration; `block` waits for an event or queued work.
void iterate_gtk_driver(bool block);

}  // namespace win::detail

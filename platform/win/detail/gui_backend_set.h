#pragma once
// The backend set the GUI thread starts with on a display: the driver that runs the GUI queue
// from the display's main loop, and the backend of every GUI family. The library links one set,
// the GTK/X11 one (gtk/gtk_backends.cpp); the GUI model reaches it only through this table.
namespace win::detail {

class gui_driver;
class message_box_presenter;

struct gui_backend_set {
  // Starts the main loop's side of the GUI queue on the calling thread; null without a display.
  gui_driver* (*start_driver)();
  // Wakes the main loop (any thread).
  void (*wake_driver)();
  // Installs every family's backend in place of the headless one. GUI thread, driver started.
  void (*install_backends)();
  // Message boxes while no GUI thread runs.
  message_box_presenter& (*standalone_message_box_presenter)();
};

// The set of the linked display backend.
const gui_backend_set& display_backend_set();

}  // namespace win::detail

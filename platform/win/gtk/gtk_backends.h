#pragma once
// What the GUI thread starts when it runs on GTK: the driver that runs the GUI queue from the
// GTK main loop, and the GTK/X11 backend of each GUI family.
#include <optional>

#include "platform/win/types.h"

namespace win::detail {

class clipboard_backend;
class gui_driver;
class hotkey_grabber;
class input_source;
class key_event_source;
class menu_runner;
class message_box_presenter;
class monitor_source;
class tray_host;
class window_presenter;

// Starts GTK and attaches the queue's source to the main context; null without a display.
gui_driver* start_gtk_driver();
// Wakes the main context (any thread).
void wake_gtk_driver();

// Installs every GTK backend in place of the headless one. GUI thread, GTK started.
void install_gtk_backends();

clipboard_backend& gtk_clipboard_backend();
hotkey_grabber& gtk_hotkey_grabber();
input_source& gtk_input_source();
key_event_source& gtk_key_event_source();
monitor_source& gtk_monitor_source();
window_presenter& gtk_window_presenter();
menu_runner& gtk_menu_runner();
message_box_presenter& gtk_message_box_presenter();
tray_host& gtk_tray_host();

// Has every hosted widget allocated again at its size. After the screen shrinks, GTK's GL drawing
// of a window that reaches past the screen's new bottom edge covers the wrong rows (the top of a
// web view's page stays blank) until the widget is allocated again.
void reallocate_hosted_widgets();

// Where the table places top-level window `window` less where the display shows its client area:
// added to a place on the display, it gives that place in the table. Nullopt while the window has
// no GtkWindow. `on_its_way`: a place the window was asked to take, still shown while the table
// holds a later one, stands for the table's place it was asked from; else the window's client area
// is where the table places it.
std::optional<POINT> table_offset(HWND window, bool on_its_way);

// Makes the foreground window follow the window manager's active window.
void start_foreground_watch();

// Message boxes while no GUI thread runs: GTK started on the calling thread, or standard error
// without a display.
message_box_presenter& standalone_message_box_presenter();

}  // namespace win::detail

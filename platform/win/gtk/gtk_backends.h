#pragma once
// The GTK/X11 backend of each GUI family, installed while the GUI thread runs on GTK.

namespace win::detail {

class clipboard_backend;
class hotkey_grabber;
class input_source;
class monitor_source;
class window_presenter;

// Installs every GTK backend in place of the headless one. GUI thread, GTK started.
void install_gtk_backends();

clipboard_backend& gtk_clipboard_backend();
hotkey_grabber& gtk_hotkey_grabber();
input_source& gtk_input_source();
monitor_source& gtk_monitor_source();
window_presenter& gtk_window_presenter();

}  // namespace win::detail

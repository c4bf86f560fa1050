/*
 * Installs the GTK/X11 backend of each GUI family and gives the GUI thread its GTK entry points.
 * display_backend_set bundles the driver's start and wake functions, the installer and the
 * standalone message box presenter. install_gtk_backends points each family's setter at its GTK
 * instance, then starts the display and foreground watches.
 */
#include "platform/win/gtk/gtk_backends.h"

#include "platform/win/detail/clipboard_backend.h"
#include "platform/win/detail/gui_backend_set.h"
#include "platform/win/detail/hotkey_grabber.h"
#include "platform/win/detail/input_source.h"
#include "platform/win/detail/key_event_source.h"
#include "platform/win/detail/menu_runner.h"
#include "platform/win/detail/message_box_presenter.h"
#include "platform/win/detail/monitor_source.h"
#include "platform/win/detail/tray_host.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gtk/gtk_layered.h"

namespace win::detail {

void install_gtk_backends() {
  set_window_presenter(&gtk_window_presenter());
  set_clipboard_backend(&gtk_clipboard_backend());
  set_hotkey_grabber(&gtk_hotkey_grabber());
  set_input_source(&gtk_input_source());
  set_key_event_source(&gtk_key_event_source());
  set_monitor_source(&gtk_monitor_source());
  set_tray_host(&gtk_tray_host());
  set_menu_runner(&gtk_menu_runner());
  set_message_box_presenter(&gtk_message_box_presenter());
  // The watches start only after every backend is set; start_foreground_watch also records the
  // window manager's current active window at once.
  start_display_watch();
  start_foreground_watch();
}

const gui_backend_set& display_backend_set() {
  // Built on the first call; every later call returns the same set.
  static const gui_backend_set gtk{start_gtk_driver, wake_gtk_driver, install_gtk_backends,
                                   standalone_message_box_presenter};
  return gtk;
}

}  // namespace win::detail

// The desktop session's end as the loss of the X display connection: GDK would end the process
// at once; while a window is to be told, the process lives on and posts WM_ENDSESSION instead.
// After the loss Xlib answers every call on the display without reaching a server.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>

#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/session_end.h"

namespace win::detail {
namespace {

// Returning hands the loss over to the exit handler of the display.
int on_connection_lost(Display*) { return 0; }

void on_connection_lost_exit(Display*, void*) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  if (!desktop_session_ended()) _exit(1);
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(on_connection_lost);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_connection_lost_exit, nullptr);
}

}  // namespace win::detail

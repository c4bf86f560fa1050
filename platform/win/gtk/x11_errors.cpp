/*
 * Routes Xlib errors through process-wide handlers. While x11_error_of runs a call, the handler
 * stores the error code in trapped_error; at other times it prints the error to stderr and ignores
 * it. Two XSync calls bracket the call, so only the call's own errors are trapped.
 */
#include "platform/win/gtk/x11_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <cstdio>

#include "platform/win/detail/display_lost.h"

namespace win::detail {
namespace {

std::atomic<int> trapped_error{0};
std::atomic<bool> trapping{false};

int on_x11_error(Display*, XErrorEvent* event) {
  if (trapping) {
    trapped_error = event->error_code;
  } else {
    std::fprintf(stderr, "X11 error %d (request %d) ignored\n", event->error_code,
                 event->request_code);
  }
  return 0;
}

// The connection to the X server broke: Xlib ends the process after this returns.
int on_x11_io_error(Display*) { end_on_lost_display(); }

}  // namespace

void install_x11_error_handler() {
  static const bool installed = [] {
    XSetErrorHandler(on_x11_error);
    XSetIOErrorHandler(on_x11_io_error);
    return true;
  }();
  (void)installed;
}

int x11_error_of(void (*call)(void* context), void* context) {
  auto* display = GDK_IS_X11_DISPLAY(gdk_display_get_default())
                      ? gdk_x11_display_get_xdisplay(gdk_display_get_default())
                      : nullptr;
  // When there is no default display, or it is not an X11 display, the call does not run and
  // BadImplementation is returned.
  if (!display) return BadImplementation;
  // Flushes errors from earlier requests so they are not counted against the call.
  XSync(display, False);
  trapped_error = 0;
  trapping = true;
  call(context);
  // Waits until the server has handled the call's requests, so their errors arrive while trapping
  // is still true.
  XSync(display, False);
  trapping = false;
  return trapped_error;
}

}  // namespace win::detail

// Waits until the window manager has handled what was asked of it before: it answers a request for
// a window's frame extents (_NET_REQUEST_FRAME_EXTENTS, here for a window of this tool's, never
// mapped) by setting them, after the events that came before the request.
//
//   zorvik_window_manager_sync DISPLAY     exit status 0 once the window manager answered, 1 when it
//                                          did not within 5 s
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace {

bool answered(Display* display, Atom extents) {
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == extents) return true;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 100);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(argv[1]);
  if (!display) return 1;
  const bool done = answered(display, XInternAtom(display, "_NET_FRAME_EXTENTS", False));
  XCloseDisplay(display);
  return done ? 0 : 1;
}

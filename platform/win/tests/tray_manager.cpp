// A minimal XEmbed system-tray manager for tests: owns _NET_SYSTEM_TRAY_S<screen> on $DISPLAY,
// announces itself with MANAGER, docks every icon that asks into a row of 24 × 24 places at the
// top left of the screen, and prints "ready <tray window>" and then "docked <icon window>" for
// each icon (decimal X window ids). Ends on SIGTERM, on losing the selection, or with status 1
// when another manager holds the tray.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace {

constexpr long request_dock = 0;
constexpr long xembed_embedded_notify = 0;
constexpr int icon_size = 24;
constexpr int places = 10;

volatile sig_atomic_t stopping = 0;

void on_term(int) { stopping = 1; }

struct tray {
  Display* display;
  Window window;
  Atom selection;
  Atom opcode;
  Atom xembed;
  int docked = 0;
};

void announce(const tray& t) {
  XClientMessageEvent event{};
  event.type = ClientMessage;
  event.window = DefaultRootWindow(t.display);
  event.message_type = XInternAtom(t.display, "MANAGER", False);
  event.format = 32;
  event.data.l[0] = CurrentTime;
  event.data.l[1] = static_cast<long>(t.selection);
  event.data.l[2] = static_cast<long>(t.window);
  XSendEvent(t.display, DefaultRootWindow(t.display), False, StructureNotifyMask,
             reinterpret_cast<XEvent*>(&event));
}

void dock(tray& t, Window icon) {
  XSelectInput(t.display, icon, StructureNotifyMask);
  XAddToSaveSet(t.display, icon);  // the icon outlives this tray
  XReparentWindow(t.display, icon, t.window, (t.docked % places) * icon_size, 0);
  XResizeWindow(t.display, icon, icon_size, icon_size);
  XClientMessageEvent event{};
  event.type = ClientMessage;
  event.window = icon;
  event.message_type = t.xembed;
  event.format = 32;
  event.data.l[0] = CurrentTime;
  event.data.l[1] = xembed_embedded_notify;
  event.data.l[3] = static_cast<long>(t.window);
  XSendEvent(t.display, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
  XMapRaised(t.display, icon);
  XFlush(t.display);
  ++t.docked;
  std::printf("docked %lu\n", icon);
  std::fflush(stdout);
}

// False when the tray should end.
bool handle(tray& t, XEvent& event) {
  if (event.type == SelectionClear && event.xselectionclear.selection == t.selection) return false;
  if (event.type == ClientMessage && event.xclient.message_type == t.opcode &&
      event.xclient.data.l[1] == request_dock) {
    dock(t, static_cast<Window>(event.xclient.data.l[2]));
  }
  return true;
}

}  // namespace

int main() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // icons may go away at any time
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);
  tray t{};
  t.display = XOpenDisplay(nullptr);
  if (!t.display) return 1;
  const int screen = DefaultScreen(t.display);
  t.selection = XInternAtom(t.display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  t.opcode = XInternAtom(t.display, "_NET_SYSTEM_TRAY_OPCODE", False);
  t.xembed = XInternAtom(t.display, "_XEMBED", False);
  if (XGetSelectionOwner(t.display, t.selection) != None) return 1;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(t.display, screen);
  t.window = XCreateWindow(t.display, DefaultRootWindow(t.display), 0, 0, icon_size * places,
                           icon_size, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
  const long horizontal = 0;
  XChangeProperty(t.display, t.window, XInternAtom(t.display, "_NET_SYSTEM_TRAY_ORIENTATION", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
  XSelectInput(t.display, t.window, SubstructureNotifyMask);
  XMapRaised(t.display, t.window);
  XSetSelectionOwner(t.display, t.selection, t.window, CurrentTime);
  if (XGetSelectionOwner(t.display, t.selection) != t.window) return 1;
  announce(t);
  XFlush(t.display);
  std::printf("ready %lu\n", t.window);
  std::fflush(stdout);

  pollfd connection{ConnectionNumber(t.display), POLLIN, 0};
  while (!stopping) {
    while (XPending(t.display)) {
      XEvent event;
      XNextEvent(t.display, &event);
      if (!handle(t, event)) stopping = 1;
    }
    poll(&connection, 1, 100);
  }
  XCloseDisplay(t.display);
  return 0;
}

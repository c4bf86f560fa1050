// Makes a rectangle of an X screen its only monitor, the primary: a RandR monitor on the screen's
// one output (Xvfb has one), which takes the place of the monitor the output showed. For tests of
// desktops whose primary monitor is not at the screen's top-left corner.
//
//   zorvik_set_primary_monitor DISPLAY X Y WIDTH HEIGHT     exit status 0 once the display lists it
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace {

bool lists_only(Display* display, Window root, const XRRMonitorInfo& wanted) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (!monitors) return false;
  const bool listed = count == 1 && monitors[0].x == wanted.x && monitors[0].y == wanted.y &&
                      monitors[0].width == wanted.width && monitors[0].height == wanted.height;
  XRRFreeMonitors(monitors);
  return listed;
}

// A monitor of that name already listed (an earlier call's) gives way: the server refuses a
// second one of the same name.
void delete_named(Display* display, Window root, Atom name) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  if (!monitors) return;
  bool listed = false;
  for (int i = 0; i < count; ++i) listed = listed || monitors[i].name == name;
  XRRFreeMonitors(monitors);
  if (listed) XRRDeleteMonitor(display, root, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  Display* display = XOpenDisplay(argv[1]);
  if (!display) return 1;
  const Window root = DefaultRootWindow(display);
  bool listed = false;
  if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
    if (resources->noutput > 0) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 1);
      monitor->name = XInternAtom(display, "primary", False);
      delete_named(display, root, monitor->name);
      monitor->primary = True;
      monitor->x = std::atoi(argv[2]);
      monitor->y = std::atoi(argv[3]);
      monitor->width = std::atoi(argv[4]);
      monitor->height = std::atoi(argv[5]);
      monitor->mwidth = monitor->width / 4;  // 0.25 mm pixels
      monitor->mheight = monitor->height / 4;
      monitor->outputs[0] = resources->outputs[0];
      XRRSetMonitor(display, root, monitor);
      // The server tells its clients of a new layout when the primary output changes, not of a
      // monitor set: the output is made the primary again.
      XRRSetOutputPrimary(display, root, None);
      XRRSetOutputPrimary(display, root, resources->outputs[0]);
      listed = lists_only(display, root, *monitor);
      XRRFreeMonitors(monitor);
    }
    XRRFreeScreenResources(resources);
  }
  XCloseDisplay(display);
  return listed ? 0 : 1;
}

// The monitors GDK reports, in the display's coordinates, read on the GUI thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "platform/win/detail/monitor_source.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gui_thread.h"

namespace win::detail {
namespace {

RECT rect_of(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// The root window's CARDINAL list `name`; empty when it has none.
std::vector<long> root_cardinals(Display* display, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1024,
                                        False, XA_CARDINAL, &type, &format, &count, &left, &data);
  std::vector<long> values;
  if (status == Success && type == XA_CARDINAL && format == 32) {
    const long* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

// The window manager's work area of the current desktop (_NET_WORKAREA); none when it names none.
std::optional<RECT> window_manager_work_area(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x_display = gdk_x11_display_get_xdisplay(display);
  const std::vector<long> areas = root_cardinals(x_display, "_NET_WORKAREA");
  const std::vector<long> desktop = root_cardinals(x_display, "_NET_CURRENT_DESKTOP");
  const std::size_t first = 4 * static_cast<std::size_t>(desktop.empty() ? 0 : std::max(desktop.front(), 0L));
  if (areas.size() < first + 4) return std::nullopt;
  const auto at = [&](std::size_t i) { return static_cast<LONG>(areas[first + i]); };
  return RECT{at(0), at(1), at(0) + at(2), at(1) + at(3)};
}

// The window manager computes its work area from the monitors and the panels' struts, and updates it
// some time after the monitors change: one reaching beyond every monitor was computed for a layout
// before. GDK clips it to each monitor all the same, which may leave a new monitor a sliver of
// itself; until the window manager catches up, a monitor's work area is the monitor.
bool stale_work_area(const RECT& work_area, const std::vector<monitor_record>& monitors) {
  if (monitors.empty()) return false;
  RECT all = monitors.front().monitor;
  for (const auto& m : monitors) {
    all = {std::min(all.left, m.monitor.left), std::min(all.top, m.monitor.top), std::max(all.right, m.monitor.right),
           std::max(all.bottom, m.monitor.bottom)};
  }
  return work_area.left < all.left || work_area.top < all.top || work_area.right > all.right ||
         work_area.bottom > all.bottom;
}

std::vector<monitor_record> gdk_monitors() {
  std::vector<monitor_record> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle geometry;
    GdkRectangle workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    // GDK's X11 backend gives a monitor its output's name as its model.
    const char* output = gdk_monitor_get_model(monitor);
    monitors.push_back({rect_of(geometry), rect_of(workarea), gdk_monitor_is_primary(monitor) != 0, output ? output : ""});
  }
  if (const auto work_area = window_manager_work_area(display); work_area && stale_work_area(*work_area, monitors)) {
    for (auto& m : monitors) m.work = m.monitor;
  }
  return monitors;
}

class gdk_monitor_source final : public monitor_source {
 public:
  std::vector<monitor_record> monitors() override {
    std::vector<monitor_record> monitors;
    run_on_gui_thread([&] { monitors = gdk_monitors(); });
    return monitors;
  }
  // GDK asks whether the selection _NET_WM_CM_S<screen> has an owner.
  bool composited() override {
    bool composited = false;
    run_on_gui_thread([&] {
      GdkScreen* screen = gdk_screen_get_default();
      composited = screen != nullptr && gdk_screen_is_composited(screen);
    });
    return composited;
  }
};

}  // namespace

monitor_source& gtk_monitor_source() {
  static gdk_monitor_source instance;
  return instance;
}

}  // namespace win::detail

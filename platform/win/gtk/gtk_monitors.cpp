// The monitors GDK reports, in the display's coordinates, read on the GUI thread.
#include <gtk/gtk.h>

#include "platform/win/detail/monitor_source.h"
#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gui_thread.h"

namespace win::detail {
namespace {

RECT rect_of(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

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
    monitors.push_back({rect_of(geometry), rect_of(workarea), gdk_monitor_is_primary(monitor) != 0});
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

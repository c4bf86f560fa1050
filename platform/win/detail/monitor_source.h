#pragma once
// Where the monitors and the display's composition come from: GDK (gtk backend) or what
// set_monitors and set_composition_enabled keep (headless).
// Calls from any thread.
#include <vector>

#include "platform/win/monitors.h"

namespace win::detail {

class monitor_source {
 public:
  virtual ~monitor_source() = default;
  // In the display's coordinates, in any order; empty when they cannot be read.
  virtual std::vector<monitor_record> monitors() = 0;
  // The primary monitor's top-left corner in the display's coordinates; (0, 0) without monitors.
  virtual POINT primary_origin() = 0;
  // Whether a compositing manager runs.
  virtual bool composited() = 0;
};

// Null: the headless list.
void set_monitor_source(monitor_source* source);

// The layer's screen coordinates are those of Windows: (0, 0) is the primary monitor's top-left
// corner, monitors left of or above it lie at negative coordinates. The display's (the X root
// window's) start at the top-left corner of all monitors together. The backends convert with
// these where they place windows on the display or read positions from it.
POINT display_point(POINT screen);
POINT screen_point(POINT display);

// A window attached to the desktop in the desktop's coordinates (win::attach_to_desktop) has its
// place measured from the top-left corner of all monitors together, as a child of the desktop's
// icon list has on Windows.
POINT display_point_of_desktop(POINT desktop);
POINT desktop_point(POINT display);

}  // namespace win::detail

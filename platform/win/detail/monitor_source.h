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

// Of a list of the display's monitors: the primary's top-left corner (the first's when none is
// marked), and the top-left corner of all of them together; (0, 0) for an empty list.
POINT primary_origin_of(const std::vector<monitor_record>& monitors);
POINT desktop_origin_of(const std::vector<monitor_record>& monitors);

RECT offset_rect(const RECT& rect, POINT by);

// Where a top-level window at `place` goes when the display's monitors change from `before` to
// `after` (all in the display's coordinates). A window stays where it is on the display, unless
// the change left it wholly or mostly outside every monitor while it was mostly on them before: it
// then moves onto the primary's work area, as far from its corner as it was from its monitor's.
// A window that `follows_its_monitor` (a desktop window) keeps its place on the monitor it lay on
// most, wherever that one went (a monitor of its size where none was before), or on the primary
// when that one is gone. A window on no monitor before stays where it is.
RECT place_after_monitor_change(const RECT& place, bool follows_its_monitor, const std::vector<monitor_record>& before,
                                const std::vector<monitor_record>& after);

}  // namespace win::detail

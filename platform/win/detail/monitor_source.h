#pragma once
// Where the monitors and the display's composition come from: GDK (gtk backend) or what
// set_monitors and set_composition_enabled keep (headless).
// Calls from any thread.
#include <functional>
#include <vector>

#include "platform/win/monitors.h"

namespace win::detail {

class monitor_source {
 public:
  virtual ~monitor_source() = default;
  // In the display's coordinates, in any order; empty when they cannot be read.
  virtual std::vector<monitor_record> monitors() = 0;
  // Whether a compositing manager runs.
  virtual bool composited() = 0;
};

// Null: the headless list. The layer reads the source's monitors as they are until
// take_monitor_layout, then the layout the last display change settled on.
void set_monitor_source(monitor_source* source);

// The layer measures from the source's monitors as they are now (the display watch's start). GUI thread.
void take_monitor_layout();

// One step of a change of the display's monitors (xrandr reports each of its steps: an output off, a
// screen resized, another primary). Once no step has come for a short while the change settles: the
// windows follow from the layout before its first step, and their places then, to the display's
// layout (window_presenter.h's follow_monitor_change), and `settled` runs. A layout too small to hold
// a window (every output off) is skipped: the change goes on until a usable one comes. Until a
// change settles the layer reports, and measures from, the layout before it. GUI thread.
void note_monitor_change(std::function<void()> settled);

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

// Whether any monitor shows any of `place`.
bool on_a_monitor(const RECT& place, const std::vector<monitor_record>& monitors);

// Where a top-level window at `place` goes when the display's monitors change from `before` to
// `after` (all in the display's coordinates). A window stays on the monitor it lay on most, wherever
// that one went and whatever its size (the one of the same output; for monitors without an
// output's name the one in its place, else one of its size where none was before), or where it
// is on the display when that monitor is gone. When that leaves it wholly or mostly outside every
// monitor, or its title bar (its top rows) outside them, it moves onto the primary's work area
// instead, as far from its corner as it was from its monitor's (its top-left part shown when it is
// larger); one mostly outside them before stays so while some of its title bar is on one. A window that `follows_its_monitor`
// (a desktop window) keeps its place on its monitor, moved onto it when that leaves it mostly off
// the monitors, or goes onto the primary when that one is gone; one covering its monitor covers it
// (or the primary) at its new size. A window on no monitor before stays where it is.
RECT place_after_monitor_change(const RECT& place, bool follows_its_monitor, const std::vector<monitor_record>& before,
                                const std::vector<monitor_record>& after);

// A maximised window at `place` after the change: the work area of the monitor it lay on most, or the
// primary's when that one is gone. Restored, it goes to its `normal` place moved as a window of its
// own, within that work area as far as its size allows (its top-left part shown).
RECT work_area_after_monitor_change(const RECT& place, const std::vector<monitor_record>& before,
                                    const std::vector<monitor_record>& after);
RECT restored_place_after_monitor_change(const RECT& normal, const RECT& maximized_after,
                                         const std::vector<monitor_record>& before,
                                         const std::vector<monitor_record>& after);

}  // namespace win::detail

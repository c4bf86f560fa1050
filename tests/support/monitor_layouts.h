#pragma once
// Two-monitor desktops as a display arranges them, for tables of placement cases: a primary
// monitor and a second one of 1280 x 1024 beside it. The display's coordinates start at the
// top-left corner of both monitors; the layer measures from the primary's top-left corner, so a
// place on the primary reads the same on every layout.
#include <string>
#include <vector>

#include "platform/win/monitors.h"

namespace test_support {

struct monitor_layout {
  std::string name;
  POINT primary_origin;  // in the display's coordinates
  RECT second;           // in the display's coordinates
};

// The primary at the top-left corner with the second monitor to its right, then the second
// monitor left of the primary and above it.
inline std::vector<monitor_layout> monitor_layouts() {
  return {{"second monitor right of the primary", {0, 0}, {1920, 0, 3200, 1024}},
          {"second monitor left of the primary", {1280, 0}, {0, 0, 1280, 1024}},
          {"second monitor above the primary", {0, 1024}, {0, 0, 1280, 1024}}};
}

inline RECT offset_rect(const RECT& rect, POINT by) {
  return {rect.left + by.x, rect.top + by.y, rect.right + by.x, rect.bottom + by.y};
}

// The monitors of `layout` for win::set_monitors: the primary `screen` with its work area `work`,
// both measured from the primary's top-left corner, and the second monitor (its work area all of it).
inline std::vector<win::monitor_record> monitors_of(const monitor_layout& layout, const RECT& work,
                                                     const RECT& screen = {0, 0, 1920, 1080}) {
  return {{offset_rect(screen, layout.primary_origin), offset_rect(work, layout.primary_origin), true},
          {layout.second, layout.second, false}};
}

// The second monitor of `layout` as the layer reports it, measured from the primary's top-left corner.
inline RECT second_on_screen(const monitor_layout& layout) {
  return offset_rect(layout.second, {-layout.primary_origin.x, -layout.primary_origin.y});
}

}  // namespace test_support

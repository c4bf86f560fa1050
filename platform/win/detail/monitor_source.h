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
  // In any order; empty when they cannot be read.
  virtual std::vector<monitor_record> monitors() = 0;
  // Whether a compositing manager runs.
  virtual bool composited() = 0;
};

// Null: the headless list.
void set_monitor_source(monitor_source* source);

}  // namespace win::detail

#pragma once
// The end of a process whose display went away (the X server ended), for the display backend.

namespace win::detail {

// Runs the handler of set_display_lost_handler, once, then ends the process with status 1.
[[noreturn]] void end_on_lost_display();

}  // namespace win::detail

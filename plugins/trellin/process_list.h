#pragma once
// The running processes as the plug-in sees them: id and executable file name.

#include <cstdint>
#include <string>
#include <vector>

struct process_entry {
  std::uint32_t pid;
  std::string image_name;  // file name of the executable (win::list_processes)
};

// Lists the processes in the system's order; false when the listing failed.
using process_listing = bool (*)(std::vector<process_entry>& processes);

// The listing resolved when the library was loaded; null when the system offers none.
process_listing ProcessListing();

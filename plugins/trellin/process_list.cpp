/*
 * Chooses how the plug-in lists processes: a function over win::list_processes when /proc is
 * readable, otherwise null, held atomically and resolved again or cleared through
 * SetProcessListingAvailable.
 */
#include "plugins/trellin/process_list.h"

#include <unistd.h>

#include <atomic>

#include "platform/win/core/process.h"
#include "plugins/trellin/test_seam.h"

namespace {

bool list_system_processes(std::vector<process_entry>& processes) {
  // Appends to whatever the caller passed without clearing it, and answers true every time.
  for (auto& process : win::list_processes()) processes.push_back({process.id, std::move(process.exe_file)});
  return true;
}

process_listing resolve_listing() { return access("/proc", R_OK) == 0 ? list_system_processes : nullptr; }

// Resolved once when the library is loaded.
std::atomic<process_listing> g_listing{resolve_listing()};

}  // namespace

process_listing ProcessListing() { return g_listing.load(); }

void SetProcessListingAvailable(bool available) { g_listing.store(available ? resolve_listing() : nullptr); }

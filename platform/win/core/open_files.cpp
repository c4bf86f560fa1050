/*
 * Raises the soft open-file limit to the hard one and keeps the starting limit, so a forked child
 * can be given its old soft limit back. It also counts free descriptors from /proc/self/fd. A
 * restore does nothing unless raise_open_file_limit ran first and really raised the limit.
 */
#include "platform/win/core/open_files.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "platform/win/core/directory_entries.h"

namespace win {

namespace {

// The limit the process was started with; its soft part is what children get back.
rlimit starting_limit{};
// Set only when the soft limit actually grew, so a child of a process whose limit was never raised
// keeps the limit it inherits.
std::atomic<bool> limit_raised{false};

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  starting_limit = limit;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  rlimit now{};
  if (getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur > starting_limit.rlim_cur) limit_raised.store(true);
}

void restore_starting_open_file_limit(pid_t child) noexcept {
  if (!limit_raised.load()) return;
  rlimit limit{};
  if (syscall(SYS_prlimit64, child, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  limit.rlim_cur = starting_limit.rlim_cur;
  syscall(SYS_prlimit64, child, RLIMIT_NOFILE, &limit, nullptr);
}

std::size_t free_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  std::size_t open = 0;
  if (!for_each_directory_entry("/proc/self/fd", [&](std::string_view) { ++open; })) return 0;
  open -= open > 0;  // the listing's own descriptor
  // Example: with a soft limit of 1,024 and 1,030 descriptors counted, this returns 0 instead of
  // wrapping round.
  return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur - open) : 0;
}

}  // namespace win

#pragma once
// How far a process's resident memory rises during a piece of work.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "tests/support/process_tree.h"

namespace test_support {

// A test's bound on added memory, stretched in a sanitized build: ASan pads every block and keeps
// freed ones in quarantine, so the same work holds several times the memory.
constexpr size_t memory_bound(size_t bytes) {
#ifdef __SANITIZE_ADDRESS__
  return 3 * bytes;
#else
  return bytes;
#endif
}

class memory_peak_meter {
 public:
  // Starts a new peak of process `pid` at the memory resident now.
  explicit memory_peak_meter(pid_t pid = ::getpid()) : pid_(pid) {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
    resident_at_start = status_bytes("VmRSS");
  }

  // The peak resident memory since the start above what was resident then.
  size_t growth() const {
    const size_t peak = status_bytes("VmHWM");
    return peak > resident_at_start ? peak - resident_at_start : 0;
  }

 private:
  // A "kB" line of the process's status in bytes; 0 when it is missing.
  size_t status_bytes(const std::string& field) const {
    const long kib = status_number(pid_, field);
    return kib > 0 ? static_cast<size_t>(kib) * 1024 : 0;
  }

  pid_t pid_;
  size_t resident_at_start = 0;
};

}  // namespace test_support

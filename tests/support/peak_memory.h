#pragma once
// How far this process's resident memory rises during a piece of work.
#include <cstddef>
#include <fstream>
#include <string>

namespace test_support {

class memory_peak_meter {
 public:
  // Starts a new peak at the memory resident now.
  memory_peak_meter() {
    std::ofstream("/proc/self/clear_refs") << "5";
    resident_at_start = status_bytes("VmRSS");
  }

  // The peak resident memory since the start above what was resident then.
  size_t growth() const {
    const size_t peak = status_bytes("VmHWM");
    return peak > resident_at_start ? peak - resident_at_start : 0;
  }

 private:
  // A "kB" line of /proc/self/status in bytes; 0 when it is missing.
  static size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
  }

  size_t resident_at_start = 0;
};

}  // namespace test_support

#pragma once
// The file behind a mapped view, as another program of the user would open it.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The path of the file mapped at `view` (the start of a mapping); empty when none is.
inline std::string file_behind(const void* view) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == reinterpret_cast<std::uintptr_t>(view)) return path;
  }
  return {};
}

}  // namespace test_support

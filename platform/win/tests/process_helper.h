// The process-test helper program, copied under a name of its own so that parallel tests
// never see each other's helpers. Names may exceed the kernel's 15-character short name.
#pragma once

#include <filesystem>
#include <string>

namespace win::testing {

inline std::filesystem::path copy_helper(const std::filesystem::path& dir, const std::string& name) {
  const auto target = dir / name;
  std::filesystem::copy_file(ZORVIK_PROCESS_HELPER, target);
  return target;
}

}  // namespace win::testing

#pragma once
// How long tests wait for other threads and processes. A sanitized build runs the programs, and
// WebKit's processes under the preloaded sanitizer runtime, several times slower: its tests wait
// that many times longer. The factor is the build's (ZORVIK_TEST_TIME_SCALE in CMake), which
// its ctest time limits share.
#include <chrono>

namespace test_support {

// `limit` stretched by the build's time scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// The moment `limit`, stretched by the build's time scale, from now.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + scaled(limit);
}

}  // namespace test_support

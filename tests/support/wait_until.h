#pragma once
// Waiting for a condition that another process or thread brings about: the limit only bounds a
// failing test, so it is generous (a loaded machine may take long to schedule the other side),
// and stretched by the build's time scale.
#include <chrono>
#include <thread>

#include "tests/support/time_scale.h"

namespace test_support {

// Polls `done` until it holds or `limit` (scaled) passed; returns whether it held.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = deadline_after(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support

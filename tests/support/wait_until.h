#pragma once
// Waiting for a condition that another process or thread brings about: the limit only bounds a
// failing test, so it is generous (a loaded machine may take long to schedule the other side).
#include <chrono>
#include <thread>

namespace test_support {

// Polls `done` until it holds or `limit` passed; returns whether it held.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support

#pragma once
// The clocks the logger and the task pools read: the system's clocks, or, for tests, a manual
// clock that moves only when the test advances it (both readings move together).
#include <chrono>

namespace task::clock {

using system_time_point = std::chrono::system_clock::time_point;
using system_duration = std::chrono::system_clock::duration;

// Wall-clock now.
system_time_point system_now();

// Steady clock of the pools' timers (meets asio's clock requirements).
struct steady_t {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<steady_t>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// How long asio may sleep before it reads steady_t again: the whole wait on the system's
// clocks; at most 1 ms on the manual clock, so that an advance is noticed.
struct wait_traits_t {
  static steady_t::duration to_wait_duration(const steady_t::duration& wait);
  static steady_t::duration to_wait_duration(const steady_t::time_point& expiry);
};

// Test seam: from now on both clocks stand still at `start` (wall clock) until advanced.
void use_manual_clock(system_time_point start);
void advance_manual_clock(system_duration step);
// Back to the system's clocks.
void use_system_clock();

}  // namespace task::clock

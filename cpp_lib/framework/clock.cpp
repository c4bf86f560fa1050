/*
 * Switches the clocks between the system's clocks and manual tick counters. One atomic flag
 * chooses the source that system_now and steady_t::now read. The manual counters move only in
 * advance_manual_clock.
 */
#include "cpp_lib/framework/clock.h"

#include <atomic>
#include <cstdint>

namespace task::clock {
namespace {

std::atomic<bool> manual{false};
std::atomic<std::int64_t> manual_system_ticks{0};
std::atomic<std::int64_t> manual_steady_ticks{0};

}  // namespace

system_time_point system_now() {
  if (manual) return system_time_point(system_duration(manual_system_ticks.load()));
  return std::chrono::system_clock::now();
}

steady_t::time_point steady_t::now() noexcept {
  if (manual) return time_point(duration(manual_steady_ticks.load()));
  return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

steady_t::duration wait_traits_t::to_wait_duration(const steady_t::duration& wait) {
  // Capped at 1 ms so that a sleeping timer rechecks soon after an advance.
  if (manual) return std::min<steady_t::duration>(wait, std::chrono::milliseconds(1));
  return wait;
}

steady_t::duration wait_traits_t::to_wait_duration(const steady_t::time_point& expiry) {
  return to_wait_duration(expiry - steady_t::now());
}

void use_manual_clock(system_time_point start) {
  manual_system_ticks = start.time_since_epoch().count();
  // Steady ticks start from the real steady reading, so switching to manual never moves steady_t
  // backwards. The flag is set last, after both counters hold their values.
  manual_steady_ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  manual = true;
}

void advance_manual_clock(system_duration step) {
  manual_system_ticks += step.count();
  manual_steady_ticks += std::chrono::duration_cast<steady_t::duration>(step).count();
}

void use_system_clock() { manual = false; }

}  // namespace task::clock

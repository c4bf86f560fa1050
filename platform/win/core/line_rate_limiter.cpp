/*
 * Applies several line limits at once under one mutex. admit restarts windows whose interval has
 * run out and passes a line only when every window has room; otherwise it counts the line as held
 * back. take_held_back and held_back_due report that count once the first limit's interval has
 * passed since the first held line.
 */
#include "platform/win/core/line_rate_limiter.h"

#include <algorithm>
#include <utility>

namespace win {

line_rate_limiter::line_rate_limiter(std::vector<limit> limits) {
  for (const limit& rule : limits) windows_.push_back({rule});
}

line_rate_limiter::verdict line_rate_limiter::admit(clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (window& current : windows_) {
    // A window restarts at the first call after its interval ends, not on a fixed grid: with 1 s
    // windows first used at 0.3 s, the next starts at the first call at or after 1.3 s.
    if (current.started && now - current.start < current.rule.interval) continue;
    current.started = true;
    current.start = now;
    current.used = 0;
  }
  const bool room = std::all_of(windows_.begin(), windows_.end(),
                                [](const window& current) { return current.used < current.rule.lines; });
  if (!room) {
    // Only the first held line sets held_since_, so the due time counts from it.
    if (held_back_++ == 0) held_since_ = now;
    return {false, 0};
  }
  for (window& current : windows_) ++current.used;
  // A passed line is counted in every window, and the held count goes out with it, reset to 0.
  return {true, std::exchange(held_back_, 0)};
}

unsigned long line_rate_limiter::take_held_back(clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto due = due_locked();
  if (!due || now < *due) return 0;
  return std::exchange(held_back_, 0);
}

std::optional<line_rate_limiter::clock::time_point> line_rate_limiter::held_back_due() const {
  std::lock_guard lock(mutex_);
  return due_locked();
}

std::optional<line_rate_limiter::clock::time_point> line_rate_limiter::due_locked() const {
  // With no limits, every line passes and no count is ever due.
  if (held_back_ == 0 || windows_.empty()) return std::nullopt;
  return held_since_ + windows_.front().rule.interval;
}

}  // namespace win

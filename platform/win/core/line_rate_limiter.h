#pragma once
// Which lines of a flood are written: a line passes while every limit has room for it (at most
// `lines` lines in each `interval`, counted from the first line of that interval); the others
// are held back and counted, and the count is given once, with the next line that passes or
// when the first limit's interval has passed since the first line held back. Safe from any thread.
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace win {

class line_rate_limiter {
 public:
  using clock = std::chrono::steady_clock;
  struct limit {
    unsigned lines;
    clock::duration interval;
  };
  // The first limit's interval decides when a count is due.
  explicit line_rate_limiter(std::vector<limit> limits);

  struct verdict {
    bool write;
    unsigned long held_back;  // lines left out before this one (only when `write`)
  };
  verdict admit(clock::time_point now);
  // The lines held back, once the first limit's interval has passed since the first of them
  // (then 0 until more are).
  unsigned long take_held_back(clock::time_point now);
  // When take_held_back gives a count; nothing while no line is held back.
  std::optional<clock::time_point> held_back_due() const;

 private:
  struct window {
    limit rule;
    bool started = false;
    clock::time_point start{};
    unsigned used = 0;
  };
  std::optional<clock::time_point> due_locked() const;

  mutable std::mutex mutex_;
  std::vector<window> windows_;
  unsigned long held_back_ = 0;
  clock::time_point held_since_{};
};

}  // namespace win

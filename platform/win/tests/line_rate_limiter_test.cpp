// The rate limit of lines a flood would write: what passes, what is counted, when the count is due.
#include "platform/win/core/line_rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using win::line_rate_limiter;

// Fixed reference time; tests pass it plus offsets to the limiter, so no test sleeps.
const line_rate_limiter::clock::time_point start = line_rate_limiter::clock::now();

// How many of `count` lines at `at` pass.
int passed(line_rate_limiter& limiter, int count, line_rate_limiter::clock::time_point at) {
  int written = 0;
  // Each admitted line adds 1 when its verdict says write, else 0.
  for (int line = 0; line < count; ++line) written += limiter.admit(at).write;
  return written;
}

TEST(line_rate_limiter, the_first_few_of_each_interval_pass_and_the_next_that_passes_gives_the_count) {
  // Five lines per 10 s. Of 1000 lines at the start 5 pass; of 1000 at 9.999 s none pass, since
  // that is still the first interval.
  line_rate_limiter limiter({{5, 10s}});
  EXPECT_EQ(passed(limiter, 1000, start), 5);
  EXPECT_EQ(passed(limiter, 1000, start + 9999ms), 0);
  const auto next = limiter.admit(start + 10s);
  EXPECT_TRUE(next.write);
  // The next line that passes reports those held back: 995 + 1000 = 1995.
  EXPECT_EQ(next.held_back, 1995u);
  EXPECT_EQ(limiter.admit(start + 10s).held_back, 0u) << "given once";
}

TEST(line_rate_limiter, a_held_back_count_is_due_an_interval_after_the_first_held_back_line_and_given_once) {
  line_rate_limiter limiter({{2, 10s}});
  EXPECT_EQ(limiter.held_back_due(), std::nullopt);
  // Two lines fill the limit, so nothing is held back yet.
  passed(limiter, 2, start);
  EXPECT_EQ(limiter.held_back_due(), std::nullopt) << "nothing held back yet";
  passed(limiter, 7, start + 3s);
  passed(limiter, 1, start + 8s);
  // The first held-back line came at 3 s, so the count of 7 + 1 = 8 is due at 3 s + 10 s = 13 s.
  EXPECT_EQ(limiter.held_back_due(), start + 13s);
  // One second early, nothing is given; at 13 s all 8 are given; afterwards the count is zero.
  EXPECT_EQ(limiter.take_held_back(start + 12s), 0u);
  EXPECT_EQ(limiter.take_held_back(start + 13s), 8u);
  EXPECT_EQ(limiter.take_held_back(start + 14s), 0u);
  EXPECT_EQ(limiter.held_back_due(), std::nullopt);
}

// A flood that never stops: the longer limit bounds the total, a count comes about every
// interval, and every line is written or counted.
TEST(line_rate_limiter, every_limit_must_have_room_and_an_endless_flood_gets_a_count_each_interval) {
  // The hourly limit of 10 is stricter than 5 per 10 s over an hour, so two hours write 20 lines.
  line_rate_limiter limiter({{5, 10s}, {10, 1h}});
  constexpr int per_second = 100;
  constexpr int seconds = 2 * 3600;
  int written = 0;
  int counts = 0;
  unsigned long counted = 0;
  for (int second = 0; second < seconds; ++second) {
    const auto at = start + std::chrono::seconds(second);
    for (int line = 0; line < per_second; ++line) {
      const auto verdict = limiter.admit(at);
      written += verdict.write;
      counted += verdict.held_back;
    }
    // Takes any count that is due after each simulated second, as a writer of counts would.
    if (const auto held = limiter.take_held_back(at)) {
      ++counts;
      counted += held;
    }
  }
  EXPECT_EQ(written, 20) << "10 in each hour";
  EXPECT_LE(counts, seconds / 10 + 1) << "at most one count each 10 s";
  // The lower bound allows slack for intervals that straddle a due time.
  EXPECT_GE(counts, seconds / 11 - 2);
  // 7200 s at 100 lines is 720000 lines; all but the 20 written are held back.
  const unsigned long held_back = seconds * per_second - written;
  EXPECT_LE(counted, held_back);
  // Up to one interval of lines, 11 s x 100, may still be pending at the end.
  EXPECT_GE(counted, held_back - 11 * per_second) << "all but those of the last interval";
  // An hour later, the pending remainder brings the total to every held-back line.
  EXPECT_EQ(counted + limiter.take_held_back(start + std::chrono::seconds(seconds) + 1h), held_back);
}

TEST(line_rate_limiter, lines_from_many_threads_pass_no_more_than_the_limit) {
  // Eight senders of 1000 lines each: 5 may pass within the hour and the other 7995 are held back.
  line_rate_limiter limiter({{5, 1h}});
  std::atomic<int> written{0};
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 8; ++sender) {
    senders.emplace_back([&] {
      for (int line = 0; line < 1000; ++line) written += limiter.admit(line_rate_limiter::clock::now()).write;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(written, 5);
  EXPECT_EQ(limiter.take_held_back(line_rate_limiter::clock::now() + 1h), 7995u);
}

}  // namespace

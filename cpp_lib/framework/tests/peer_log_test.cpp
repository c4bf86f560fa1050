#include "cpp_lib/framework/peer_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/task_pool.h"
#include "tests/support/captured_log.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using logger::level_t;

std::vector<std::string> texts(const test_support::captured_log_t& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) lines.push_back(line.text);
  return lines;
}

// A flood writes the first lines of the interval, each on one line and clipped; the pool writes
// the count of the others once the interval is over, and the next line carries no count again.
TEST(peer_log, a_flood_writes_its_first_lines_and_the_pool_writes_the_count_when_due) {
  test_support::captured_log_t log;
  task::task_pool_t pool(log.callback());
  pool.start();
  const auto lines = logger::make_peer_log_callback(log.callback(), "test requests", &pool, {{2, 300ms}});
  logger::log_format(lines, level_t::error, "refused %s.", "/a\n[error] forged");
  lines(level_t::error, std::string(10000, 'x'));
  for (int i = 0; i < 98; ++i) logger::log_format(lines, level_t::error, "refused %s.", std::to_string(i));
  ASSERT_TRUE(test_support::wait_until([&] { return log.lines().size() == 3; }));
  const auto written = log.lines();
  EXPECT_EQ(written[0].text, "refused /a\\n[error] forged.");
  EXPECT_EQ(written[1].text, logger::clipped(std::string(10000, 'x')));
  EXPECT_EQ(written[2].level, level_t::warning);
  EXPECT_EQ(written[2].text, "test requests: 98 more lines not shown");
  lines(level_t::info, "next");
  EXPECT_EQ(texts(log).back(), "next");
  EXPECT_EQ(log.lines().size(), 4u);
}

// Without a pool the count comes with the next line that passes.
TEST(peer_log, without_a_pool_the_next_line_that_passes_carries_the_count) {
  test_support::captured_log_t log;
  const auto lines = logger::make_peer_log_callback(log.callback(), "messages", nullptr, {{1, 100ms}});
  for (int i = 0; i < 5; ++i) lines(level_t::warning, "line " + std::to_string(i));
  EXPECT_EQ(texts(log), std::vector<std::string>{"line 0"});
  std::this_thread::sleep_for(150ms);
  lines(level_t::warning, "later");
  EXPECT_EQ(texts(log), (std::vector<std::string>{"line 0", "messages: 4 more lines not shown", "later"}));
}

// The callback's last copy writes the count still held when it goes; a pool task due later
// then writes nothing.
TEST(peer_log, the_last_copy_writes_the_count_still_held) {
  test_support::captured_log_t log;
  task::task_pool_t pool(log.callback());
  pool.start();
  {
    const auto lines = logger::make_peer_log_callback(log.callback(), "gone", &pool, {{1, 50ms}});
    lines(level_t::error, "one");
    lines(level_t::error, "two");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(texts(log), (std::vector<std::string>{"one", "gone: 1 more lines not shown"}));
}

}  // namespace

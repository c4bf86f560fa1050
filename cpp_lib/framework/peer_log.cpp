#include "cpp_lib/framework/peer_log.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/task_pool.h"

namespace logger {
namespace {

using clock = win::line_rate_limiter::clock;

// Shared by the callback's copies; a pending count task holds it weakly.
struct peer_log_t {
  peer_log_t(log_callback_t log, std::string source, task::task_pool_t* pool,
             std::vector<win::line_rate_limiter::limit> limits)
      : log(std::move(log)), source(std::move(source)), pool(pool), limiter(std::move(limits)) {}
  // The last copy's end writes a count not yet written.
  ~peer_log_t() { write_count(limiter.take_held_back(clock::time_point::max())); }

  void write_count(unsigned long held_back) const {
    if (held_back > 0) log_format(log, level_t::warning, "%s: %s more lines not shown", source, held_back);
  }

  // Writes the count once it is due, on the pool, unless a line that passes carries it first.
  static void schedule_count(const std::shared_ptr<peer_log_t>& state) {
    if (!state->pool || state->count_pending.exchange(true)) return;
    const auto due = state->limiter.held_back_due();
    if (!due) {
      state->count_pending = false;
      return;
    }
    // A little past the due time: the pool's clock is not the limiter's.
    const auto delay = std::max(*due - clock::now(), clock::duration::zero()) + std::chrono::milliseconds(10);
    state->pool->add_once_task(std::chrono::duration_cast<std::chrono::system_clock::duration>(delay),
                               [weak = std::weak_ptr(state)] {
                                 const auto held = weak.lock();
                                 if (!held) return;
                                 held->count_pending = false;
                                 held->write_count(held->limiter.take_held_back(clock::now()));
                                 schedule_count(held);
                               });
  }

  static void write(const std::shared_ptr<peer_log_t>& state, level_t level, const std::string& text) {
    const auto verdict = state->limiter.admit(clock::now());
    if (!verdict.write) {
      schedule_count(state);
      return;
    }
    state->write_count(verdict.held_back);
    state->log(level, clipped(one_line(text)));
  }

  const log_callback_t log;
  const std::string source;
  task::task_pool_t* const pool;
  win::line_rate_limiter limiter;
  std::atomic<bool> count_pending{false};  // a task will write the count
};

}  // namespace

std::vector<win::line_rate_limiter::limit> default_peer_limits() {
  return {{20, std::chrono::seconds(10)}, {200, std::chrono::hours(1)}};
}

log_callback_t make_peer_log_callback(log_callback_t log, std::string source, task::task_pool_t* pool,
                                      std::vector<win::line_rate_limiter::limit> limits) {
  auto state = std::make_shared<peer_log_t>(std::move(log), std::move(source), pool, std::move(limits));
  return [state](level_t level, const std::string& text) { peer_log_t::write(state, level, text); };
}

}  // namespace logger

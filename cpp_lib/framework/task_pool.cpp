/*
 * Runs timed tasks on one background thread that drives an asio io_context. add_timing_task and
 * add_once_task arm a steady timer and chain an async wait whose handler runs the task. The
 * interval a timing task returns rearms the same timer, and zero ends it. The impl is shared with
 * the worker, so the pool can be destroyed from inside a task. stop halts the context, joins the
 * worker and only then drops the stored timers.
 */
#include "cpp_lib/framework/task_pool.h"

#include <asio/basic_waitable_timer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cpp_lib/framework/clock.h"
#include "platform/win/core/signal_stack.h"

namespace task {

struct timer_handle_t {
  explicit timer_handle_t(asio::io_context& io) : timer(io) {}
  asio::basic_waitable_timer<clock::steady_t, clock::wait_traits_t> timer;
};

namespace {

// A timing task that throws is retried after this pause rather than dropped.
constexpr auto retry_after_throw = std::chrono::seconds(60);

clock::steady_t::duration steady(std::chrono::system_clock::duration interval) {
  return std::chrono::duration_cast<clock::steady_t::duration>(interval);
}

}  // namespace

struct task_pool_t::impl {
  asio::io_context io;
  logger::log_callback_t log;
  std::vector<std::thread> workers;
  std::mutex timers_mutex;
  timer_map_t timers;

  explicit impl(const logger::log_callback_t& callback) : log(callback) {}

  void write_log(logger::level_t level, const std::string& text) const {
    if (log) log(level, text);
  }

  bool on_worker() const {
    auto self = std::this_thread::get_id();
    for (const auto& worker : workers) {
      if (worker.get_id() == self) return true;
    }
    return false;
  }

  void wait_timing(std::shared_ptr<timer_handle_t> handle, timing_task_fn task) {
    // The reference is taken before `handle` is moved into the handler, since the move would leave
    // the pointer empty.
    auto& timer = handle->timer;
    timer.async_wait([this, handle = std::move(handle), task = std::move(task)](const std::error_code& error) mutable {
      if (error) {
        write_log(logger::level_t::debug, "cancel timer...");
        return;
      }
      auto interval = run_timing(task);
      // Zero is how a task stops repeating; otherwise the next run is counted from the moment this
      // one finished.
      if (interval == std::chrono::system_clock::duration::zero()) return;
      handle->timer.expires_after(steady(interval));
      wait_timing(std::move(handle), std::move(task));
    });
  }

  std::chrono::system_clock::duration run_timing(const timing_task_fn& task) const {
    try {
      return task();
    } catch (...) {
      write_log(logger::level_t::error, "timing task capture unknown exception");
      return retry_after_throw;
    }
  }

  void wait_once(std::shared_ptr<timer_handle_t> handle, once_task_fn task) {
    auto& timer = handle->timer;
    timer.async_wait([this, handle = std::move(handle), task = std::move(task)](const std::error_code& error) {
      if (error) {
        write_log(logger::level_t::debug, "cancel timer...");
        return;
      }
      try {
        task();
      } catch (...) {
        write_log(logger::level_t::error, "once task capture unknown exception");
      }
    });
  }
};

task_pool_t::task_pool_t(const logger::log_callback_t& log) : impl_(std::make_shared<impl>(log)) {}

task_pool_t::~task_pool_t() {
  // A task that destroys its own pool cannot join its own thread, so the worker is detached
  // instead.
  if (impl_->on_worker()) {
    // The worker holds its own reference to the impl and releases it when its loop returns.
    impl_->io.stop();
    for (auto& worker : impl_->workers) worker.detach();
    return;
  }
  stop();
}

bool task_pool_t::start() {
  // A second start while a worker exists does nothing more, so only one worker is ever made.
  if (!impl_->workers.empty()) return true;
  // The worker runs no task before its thread object is stored, so that it can recognise itself.
  std::promise<void> stored;
  try {
    impl_->workers.emplace_back(win::with_signal_stack([shared = impl_, ready = stored.get_future()] {
      ready.wait();
      // The work guard keeps run from returning while no timer is waiting.
      auto guard = asio::make_work_guard(shared->io);
      shared->io.run();
    }));
  } catch (const std::system_error& error) {
    impl_->write_log(logger::level_t::error, std::string("timing tasks not run: no thread (") + error.what() + ")");
    return false;
  }
  stored.set_value();
  return true;
}

void task_pool_t::stop() {
  // Joining from the worker itself would deadlock, so a stop from that thread throws instead.
  if (impl_->on_worker()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  impl_->io.stop();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
  // Timers are released only once no worker can touch them.
  std::lock_guard lock(impl_->timers_mutex);
  impl_->timers.clear();
}

std::shared_ptr<timer_handle_t> task_pool_t::add_timing_task(std::chrono::system_clock::time_point first_run,
                                                             timing_task_fn task) {
  auto handle = std::make_shared<timer_handle_t>(impl_->io);
  // The system-clock delay to first_run is laid onto the steady clock. A time already past gives a
  // negative delay, and the task runs as soon as the worker reaches it.
  handle->timer.expires_at(clock::steady_t::now() + steady(first_run - clock::system_now()));
  impl_->wait_timing(handle, std::move(task));
  std::lock_guard lock(impl_->timers_mutex);
  // The map holds the handle, and with it the timer, until stop clears it.
  impl_->timers.emplace(handle, handle);
  return handle;
}

void task_pool_t::add_once_task(std::chrono::system_clock::duration delay, once_task_fn task) {
  auto handle = std::make_shared<timer_handle_t>(impl_->io);
  handle->timer.expires_after(steady(delay));
  // A once task is kept alive only by its pending handler, not by the timer map.
  impl_->wait_once(std::move(handle), std::move(task));
}

}  // namespace task

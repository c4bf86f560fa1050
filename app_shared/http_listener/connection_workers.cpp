/*
 * Tasks wait in a deque shared under one mutex. run starts a thread when the queued tasks already
 * match the idle workers. Each worker waits up to linger for a task and ends without one. shutdown
 * raises stopping and waits for alive to reach zero.
 */
#include "app_shared/http_listener/connection_workers.h"

#include <system_error>
#include <thread>

#include "platform/win/core/signal_stack.h"

namespace zorvik::http {

bool connection_workers_t::run(std::function<void()> task) {
  std::lock_guard lock(mutex);
  // With 2 idle workers and 2 tasks already queued, a third task needs a new worker.
  if (tasks.size() >= idle && !add_worker()) return false;
  tasks.push_back(std::move(task));
  task_ready.notify_one();
  return true;
}

void connection_workers_t::shutdown() {
  std::unique_lock lock(mutex);
  stopping = true;
  task_ready.notify_all();
  worker_ended.wait(lock, [this] { return alive == 0; });
}

bool connection_workers_t::add_worker() {
  try {
    std::thread(win::with_signal_stack([this] { work(); })).detach();
  } catch (const std::system_error&) {
    return false;
  }
  // run holds the mutex here, so the new thread's work() cannot touch the counts before alive is
  // raised.
  ++alive;
  return true;
}

void connection_workers_t::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    ++idle;
    task_ready.wait_for(lock, linger, [this] { return !tasks.empty() || stopping; });
    --idle;
    // A worker woken by stopping still runs whatever is queued, and leaves only once the queue is
    // empty.
    if (tasks.empty()) break;
    auto task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --alive;
  worker_ended.notify_all();
}

}  // namespace zorvik::http

#pragma once
// The worker threads that serve a server's connections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace zorvik::http {

// Runs each connection on a worker thread of its own: an idle worker takes it, else a new
// worker is started; a worker without a connection for `linger` ends. The library's accept
// loop hands every accepted socket to enqueue, which runs that task at once on the accept loop:
// the task admits the connection (http_server_t::process_and_close_socket) and gives it to a
// worker with run, so that no connection waits in a queue holding its descriptor.
class connection_workers_t final : public httplib::TaskQueue {
 public:
  static constexpr std::chrono::seconds linger{30};

  void enqueue(std::function<void()> task) override { task(); }

  // False when no worker is idle and the system refuses another thread.
  bool run(std::function<void()> task);

  // Waits until every worker has ended.
  void shutdown() override;

 private:
  bool add_worker();
  void work();

  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable worker_ended;
  std::deque<std::function<void()>> tasks;
  size_t alive = 0;
  size_t idle = 0;
  bool stopping = false;
};

}  // namespace zorvik::http

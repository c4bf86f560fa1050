#pragma once
// The HTTP server that serves the console's pages from the executable's folder.

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "app_shared/http_listener/http_listener.h"

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"

// True when a request path (already percent-decoded) may be served: it stays inside
// the served folder and does not reach the folders that hold logs, settings, dumps,
// receipts or recordings.
bool is_public_path(const std::string& path);

// True when the file that a public request path names under `root` may be served: followed
// through symbolic links, it stays inside `root` and out of the refused folders. A path
// ending in "/" names its folder's index.html; a path that does not exist passes (it is
// answered 404 anyway).
bool resolves_to_public_file(const std::filesystem::path& root, const std::string& path);

class local_server_t {
public:
  local_server_t();
  ~local_server_t();
  local_server_t(const local_server_t&) = delete;
  local_server_t& operator=(const local_server_t&) = delete;

  // Starts the pool and the listen task on `port` ("0": any free port); returns once
  // the server accepts connections or the bind failed. After a failed bind it may start again.
  void start(std::string& port);
  // Ends the accept loop and waits for the listen task. A start that comes later
  // does nothing.
  void stop();
  // The port the server listens on; 0 before it does.
  int bound_port() const { return listening_port.load(); }
  // Whether the last start could not bind its port (another socket has it).
  bool bind_failed() const { return bind_failed_.load(); }
  // Logs why the server could not even be started.
  void log_not_started(const std::string& why);

private:
  void set_routes();
  int serve(std::string port);

  std::unique_ptr<logger::sink::per_day_file_t> log_file;
  logger::logger_t logger;
  logger::log_callback_t log;
  task::task_pool_t tasks;
  // What requests cause: lines a peer can cause at will.
  logger::log_callback_t request_log;
  zorvik::http_server_t server;
  std::future<int> listen_task;
  std::mutex lifecycle_mutex;
  bool stopped = false;
  bool started = false;
  std::atomic<int> listening_port{0};
  std::atomic<bool> bind_failed_{false};
};

// Starts `server` on a thread of its own (kept in `starter`) on the first port from
// `first_port` that nobody listens on; `port` gets that port's decimal text. Waits until the
// server's start has returned (at most a few seconds); a port another program bound meanwhile is
// passed over for the next, up to 16 times. Then checks the port up to 4 times, 500 ms apart:
// true when the server was seen listening there. When the server bound no port, `port` is "0",
// which no page can be loaded from.
bool start_on_first_free_port(local_server_t& server, int first_port, std::string& port, std::thread& starter);

#pragma once
// The console's cpp-httplib servers: start and stop (a stop is only seen by a server whose
// accept loop already runs, so the start waits for that loop), and connection handling that
// slow or idle peers cannot block.

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <httplib.h>

namespace zorvik {

// An httplib::Server whose connections cannot starve each other: every connection gets a
// worker thread of its own (up to max_connections at once; more wait for a worker), and
// it is closed when no request begins within the keep-alive time-out, when a begun request
// header is not complete within header_timeout, or when the header outgrows
// max_header_bytes (answered 431). A request body is counted as it arrives, chunked or not:
// the connection is answered 413 and closed as soon as the body passes the payload limit
// (set_payload_max_length; default_max_body_bytes unless set), so no more than that is ever
// held. A request without Content-Length and Transfer-Encoding has an empty body, and a
// request that cannot be parsed is answered (400 or 414) and its connection closed.
class http_server_t : public httplib::Server {
 public:
  static constexpr size_t max_connections = 1024;
  static constexpr std::chrono::seconds header_timeout{10};
  static constexpr size_t max_header_bytes = 64 * 1024;
  static constexpr size_t default_max_body_bytes = 1024 * 1024;

  http_server_t();

  // Lets the kernel queue as many connections as it allows (the library's queue of 5
  // drops connection attempts while a burst of connections waits to be accepted).
  void widen_listen_queue();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// Binds host:port, or any free port when port is 0; the bound port or -1. A port
// that another socket listens on is never shared.
int bind_server(http_server_t& server, const std::string& host, int port);

// Runs listen on its own thread and returns its future once the server runs
// or listen has already returned (a failed bind).
std::future<int> launch_listener(httplib::Server& server, std::function<int()> listen);

// Ends the accept loop and waits for the listen task when there is one.
void stop_listener(httplib::Server& server, std::future<int>& listen_task);

// Request text for a log line: control characters written as %XX, so that a request
// cannot break the line or forge another.
std::string loggable(const std::string& text);

}  // namespace zorvik

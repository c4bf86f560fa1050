#pragma once
// The console's cpp-httplib servers: start and stop (a stop is only seen by a server whose
// accept loop already runs, so the start waits for that loop), and connection handling that
// slow or idle peers cannot block.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <httplib.h>

namespace zorvik {

class connection_table_t;

// An httplib::Server whose connections cannot starve each other: every connection gets a
// worker thread of its own (up to max_connections at once), and it is closed when no request
// begins within the keep-alive time-out, when a begun request header is not complete within
// header_timeout, or when the header outgrows max_header_bytes (answered 431). When a
// connection would have to wait for a worker, the connection idle longest between requests
// is closed for it (else the one whose header has been arriving longest). One address holds
// at most limit_connections_per_address connections; past it a connection is answered 503
// and closed.
//
// Framing follows RFC 9112: a request whose header holds a NUL byte, a transfer coding other
// than a lone "chunked", or a Content-Length that is no number or differs from another is
// answered 400 and its connection closed; one with both Content-Length and Transfer-Encoding
// is read as chunked and its connection closed after the answer. A request without either
// has an empty body, and a request that cannot be parsed is answered (400 or 414) and its
// connection closed.
//
// A body that announces more than the payload limit (set_payload_max_length;
// default_max_body_bytes unless set) is answered 413 at once. A server takes no request
// body unless take_request_bodies was called: a request that announces one is answered
// without reading it, and its connection closed. Where bodies are taken, each is counted as
// it arrives, chunked or not: 413 and close as soon as it passes the payload limit, 503 and
// close as soon as the bodies held across all connections would pass body_budget_factor
// times that limit, and 408 and close when it is not complete within body_timeout.
class http_server_t : public httplib::Server {
 public:
  static constexpr size_t max_connections = 1024;
  static constexpr std::chrono::seconds header_timeout{10};
  static constexpr std::chrono::seconds body_timeout{10};
  static constexpr size_t max_header_bytes = 64 * 1024;
  static constexpr size_t default_max_body_bytes = 1024 * 1024;
  static constexpr size_t body_budget_factor = 4;
  // Connections one address may hold on a server that listens beyond the loopback address.
  static constexpr size_t remote_connections_per_address = 64;

  http_server_t();
  ~http_server_t() override;

  // Lets the kernel queue as many connections as it allows (the library's queue of 5
  // drops connection attempts while a burst of connections waits to be accepted).
  void widen_listen_queue();

  // The routes read request bodies (within the payload limit and the shared budget).
  void take_request_bodies() { takes_bodies = true; }

  void limit_connections_per_address(size_t limit) { per_address_limit = limit; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<connection_table_t> connections;
  std::atomic<size_t> held_body_bytes{0};
  bool takes_bodies = false;
  size_t per_address_limit = max_connections;
};

// Binds host:port, or any free port when port is 0; the bound port or -1. A port
// that another socket listens on is never shared. A server bound beyond the loopback
// address takes remote_connections_per_address connections from one address.
int bind_server(http_server_t& server, const std::string& host, int port);

// Runs listen on its own thread and returns its future once the server runs
// or listen has already returned (a failed bind).
std::future<int> launch_listener(httplib::Server& server, std::function<int()> listen);

// Ends the accept loop and waits for the listen task when there is one.
void stop_listener(httplib::Server& server, std::future<int>& listen_task);

// Request text for a log line: control characters and bytes that are no UTF-8 character
// written as %XX, so that a request cannot break the line or forge another, and the log stays
// UTF-8.
std::string loggable(const std::string& text);

}  // namespace zorvik

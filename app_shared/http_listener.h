#pragma once
// The console's cpp-httplib servers: start and stop (a stop is only seen by a server whose
// accept loop already runs, so the start waits for that loop), and connection handling that
// slow or idle peers cannot block.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
// Framing follows RFC 9112: a request whose header holds a NUL byte, a line ended by a bare LF
// (the request line's and the header's end included), a transfer coding other than a lone
// "chunked", or a Content-Length that is no number or differs from another is answered 400 and
// its connection closed; one with both Content-Length and Transfer-Encoding is read as chunked
// and its connection closed after the answer. A request without either has an empty body; one
// whose target passes max_request_target_bytes is answered 414, and a request that cannot be
// parsed 400, and its connection closed.
//
// Routes are matched by plain comparison of the decoded path, never by a pattern: a GET route
// answers GET and HEAD requests for every path that begins with its prefix (the first
// registered that fits), a POST route the POST requests for exactly its path. A request
// passes the server's guard (when one is set) before any route; a request no route takes is
// answered 404 without its body being read. Routes are added only through route_get_under and
// route_post: the library's own, whose patterns are regular expressions, are not offered.
//
// A connection's answer is held in its socket's send buffer (send_buffer_bytes) and a piece
// of a file at a time (send_file). An answer whose sending makes no progress for
// send_stall_timeout ends its connection. When a new connection would have to wait for a worker
// and no connection is idle or reading a header, the connection sending an answer longest of
// the address holding the most connections is closed for it (when all are still working out
// their answers, the first to finish that). Every answer 400 closes its connection. Request
// headers hold field lines only (a token, a colon at once after it, the value: no folded
// lines), and a chunked body's chunk sizes are plain hexadecimal within 64 bits (400 and close
// otherwise). Byte ranges of requests are left to send_file: the library never sees a Range
// header (it would answer one it cannot parse 416 before the route).
//
// A body that announces more than the payload limit (set_payload_max_length;
// default_max_body_bytes unless set) is answered 413 at once. A server takes no request
// body unless take_request_bodies was called: a request that announces one is answered
// without reading it, and its connection closed; so is one whose method has no body to the
// parser (other than POST, PUT, PATCH and DELETE), and one whose body a refusal before its
// route left unread. Where bodies are taken, each is counted as it arrives, chunked or not:
// 413 and close as soon as it passes the payload limit, 503 and close as soon as the bodies
// held across all connections would pass body_budget_factor times that limit, and 408 and
// close when it is not complete within body_timeout.
class http_server_t : public httplib::Server {
 public:
  static constexpr size_t max_connections = 1024;
  static constexpr std::chrono::seconds header_timeout{10};
  static constexpr std::chrono::seconds body_timeout{10};
  static constexpr std::chrono::seconds send_stall_timeout{5};
  // The socket send buffer of a connection: what of answers waits in the system per peer.
  static constexpr int send_buffer_bytes = 32 * 1024;
  static constexpr size_t max_header_bytes = 64 * 1024;
  // The pages' addresses are short paths with a short query (a login code at most).
  static constexpr size_t max_request_target_bytes = 4 * 1024;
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

  using route_handler_t = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Answers GET and HEAD requests whose path begins with `prefix`.
  void route_get_under(std::string prefix, route_handler_t handler);
  // Answers POST requests for exactly `path`, once their body is read.
  void route_post(const std::string& path, route_handler_t handler);
  // Every request is first handed to `guard`, which may answer it (Handled) before any route.
  void set_guard(HandlerWithResponse guard) { request_guard = std::move(guard); }

 private:
  // Routes by pattern and the pre-routing hook belong to the routing above.
  using httplib::Server::Delete;
  using httplib::Server::Get;
  using httplib::Server::Options;
  using httplib::Server::Patch;
  using httplib::Server::Post;
  using httplib::Server::Put;
  using httplib::Server::set_pre_routing_handler;

  // Answers a request by its GET route or the guard; Unhandled leaves a POST route's request to
  // the library, which reads its body first.
  HandlerResponse route(const httplib::Request& request, httplib::Response& response) const;
  bool process_and_close_socket(socket_t sock) override;

  HandlerWithResponse request_guard;
  std::vector<std::pair<std::string, route_handler_t>> get_routes;
  std::vector<std::string> post_paths;

  std::unique_ptr<connection_table_t> connections;
  std::atomic<size_t> held_body_bytes{0};
  bool takes_bodies = false;
  size_t per_address_limit = max_connections;
};

// Ranges of one request that send_file answers as asked; more are answered with the whole file.
constexpr size_t max_byte_ranges = 8;

// Answers `request` with the regular file at `path` as `content_type`, read from disk a piece
// at a time as the answer is sent. A Range header is honoured within bounds (RFC 9110 14): its
// ranges are clipped to the file, overlapping and adjacent ones merged; none within the file is
// answered 416, one range 206 with that range; more than max_byte_ranges, or several whose
// answer would not be smaller than the file, are answered with the whole file. A Range header
// that does not parse, one of several Range fields, and one sent with If-Range are ignored
// (the whole file, 200): the answers carry no validator an If-Range could match. False
// (nothing answered) when `path` names no regular file that can be opened.
bool send_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path,
               const std::string& content_type);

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

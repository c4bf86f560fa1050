#pragma once
// The programs' cpp-httplib servers: start and stop (a stop is only seen by a server whose
// accept loop already runs, so the start waits for that loop), routing, and connection handling
// that slow or idle peers cannot block. The server's pieces, each in a file of this folder:
// peer_accounts (who a peer is), connection_table (admission and eviction), connection_workers
// (a thread per connection), request_framing (what RFC 9112 allows), connection_stream (a
// connection as the request parser reads and writes it) and send_file.cpp (files and ranges).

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

#include "cpp_lib/framework/logger.h"

namespace zorvik {

namespace http {
class connection_table_t;
class connection_workers_t;
class peer_lookup_t;
}  // namespace http

// An httplib::Server whose connections cannot starve each other, and whose peers cannot take
// what the program's own pages need. A peer on this machine is counted by the account that
// owns its socket, whatever loopback address it uses; a peer elsewhere by its address. Only the
// peer's own connected socket names its account (not a listener on its port, nor what is left of
// a socket already closed); loopback peers of no known account count as one peer. The program's
// own account and root are never limited nor shut for a newcomer. Any other peer
// holds at most connections_per_peer connections, and all other peers together at most the
// server's share of the descriptors (peer_connection_budget, taken when the server starts
// listening); past either a newcomer is answered 503 and closed at once, on the accept loop.
// Every admitted connection gets a worker thread of its own; one that cannot get a thread is
// answered 503 and closed. When the other peers hold the server's share, a connection of theirs
// that is idle between requests, or still sending its request header, is closed for the
// newcomer (of the peer holding the most connections, the one idle longest first): an answer
// being worked out or sent is never cut for a newcomer. A connection is closed when no request
// begins within the keep-alive time-out, when a begun request header is not complete within
// header_timeout, or when the header outgrows max_header_bytes (answered 431).
//
// Framing follows RFC 9112: a request whose header holds a NUL byte, a CR or LF outside a CRLF
// (a bare CR inside a line, a line ended by a bare LF: the request line and the header's end
// included, answered as soon as that line arrives), a transfer coding other than a lone
// "chunked", or a Content-Length that is no number or differs from another is answered 400 and
// its connection closed; one with both Content-Length and Transfer-Encoding is read as chunked
// and its connection closed after the answer. A request without either has an empty body; one
// whose target passes max_request_target_bytes is answered 414, and a request that cannot be
// parsed 400, and its connection closed.
//
// Routes are matched by plain comparison of the decoded path with a fixed prefix or path: a GET
// route answers GET and HEAD requests for every path that begins with its prefix (the first
// registered that fits), a POST route the POST requests for exactly its path. A request
// passes the server's guard (when one is set) before any route; a request no route takes is
// answered 404 without its body being read. Routes are added only through route_get_under and
// route_post: the library's own, whose patterns are regular expressions, are not offered. (The
// library reads a body only for a route of its own, so a POST route is also handed to it as its
// path escaped into a literal pattern, which only a request for that very path reaches.)
//
// A connection's answer is held in its socket's send buffer (send_buffer_bytes) and a piece
// of a file at a time (send_file). An answer whose sending makes no progress for
// send_stall_timeout ends its connection. Every answer 400 closes its connection. Request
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
  // The most connections of other peers one server holds, whatever descriptors there are.
  static constexpr size_t max_peer_connections = 512;
  // Connections one peer other than the program's own account and root may hold.
  static constexpr size_t connections_per_peer = 64;
  // Descriptors kept for the GUI, the engine and outbound calls (at least; a quarter of the
  // process's when that is more); a connection of a peer costs two (its socket, a file it reads).
  static constexpr size_t descriptor_reserve = 256;
  static constexpr size_t descriptors_per_connection = 2;
  // A program runs its page server and at most one other server at once.
  static constexpr size_t servers_per_process = 2;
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

  http_server_t();
  ~http_server_t() override;

  // Lets the kernel queue as many connections as it allows (the library's queue of 5
  // drops connection attempts while a burst of connections waits to be accepted).
  void widen_listen_queue();

  // The routes read request bodies (within the payload limit and the shared budget).
  void take_request_bodies() { takes_bodies = true; }

  // Where a connection that is not admitted is logged: lines a peer can cause at will.
  void log_refusals(logger::log_callback_t log) { refusal_log = std::move(log); }

  // The connections of other peers a server may hold under the process's soft limit of open
  // files: its share of what the descriptor reserve leaves, within max_peer_connections.
  static size_t peer_connection_budget();

  using route_handler_t = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Answers GET and HEAD requests whose path begins with `prefix`.
  void route_get_under(std::string prefix, route_handler_t handler);
  // Answers POST requests for exactly `path`, once their body is read.
  void route_post(const std::string& path, route_handler_t handler);
  // Every request is first handed to `guard`, which may answer it (Handled) before any route.
  void set_guard(HandlerWithResponse guard) { request_guard = std::move(guard); }

 private:
  friend std::future<int> launch_listener(http_server_t& server, std::function<int()> listen);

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
  // Admits the accepted `sock` and hands it to a worker, or answers it 503 and closes it; runs
  // on the accept loop.
  bool process_and_close_socket(socket_t sock) override;
  // Reads and answers the requests of an admitted connection, then closes it; runs on its worker.
  bool serve_connection(socket_t sock);

  HandlerWithResponse request_guard;
  std::vector<std::pair<std::string, route_handler_t>> get_routes;
  std::vector<std::string> post_paths;

  std::unique_ptr<http::connection_table_t> connections;
  std::unique_ptr<http::peer_lookup_t> peer_lookup;
  http::connection_workers_t* workers = nullptr;  // the running accept loop's, owned by the library
  size_t peer_limit = 1;
  // Set when the accept loop starts (the library's own running flag starts uninitialised).
  std::atomic<bool> accept_loop_started{false};
  logger::log_callback_t refusal_log;
  std::atomic<size_t> held_body_bytes{0};
  bool takes_bodies = false;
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
// that another socket listens on is never shared.
int bind_server(http_server_t& server, const std::string& host, int port);

// Runs listen on its own thread and returns its future once the server runs
// or listen has already returned (a failed bind); a future of -1 (with a line in the refusal
// log) when the system gives no thread.
std::future<int> launch_listener(http_server_t& server, std::function<int()> listen);

// Ends the accept loop and waits for the listen task when there is one.
void stop_listener(httplib::Server& server, std::future<int>& listen_task);

// Request text for a log line: control characters and bytes that are no UTF-8 character
// written as %XX, so that a request cannot break the line or forge another, and the log stays
// UTF-8.
std::string loggable(const std::string& text);

}  // namespace zorvik

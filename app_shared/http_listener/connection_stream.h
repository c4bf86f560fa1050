#pragma once
// A connection of a server as its request parser reads and writes it: request headers read
// ahead and framed, bodies read within their limits and the server's budget, answers sent
// within the stall time-out, and the canned answers that end a connection.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "app_shared/http_listener/connection_table.h"
#include "app_shared/http_listener/request_framing.h"

namespace zorvik::http {

using steady_clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Answers that end their connection.
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kPayloadTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kUriTooLong =
    "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kRequestTimeout =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Body bytes held across all connections of a server, within `limit`.
struct body_budget_t {
  std::atomic<size_t>& held;
  const size_t limit;

  bool take(size_t count);
  void give_back(size_t count) { held -= count; }
};

// A connection's socket as the server's request parser reads and writes it; bytes read
// ahead (a request header read before parsing, a pipelined request) are kept. The body of a
// request is read within a limit (the byte that would pass it ends the connection with 413)
// and is charged to the server's body budget as it arrives (503 when it would pass that); a
// chunked body whose framing breaks RFC 9112 ends it with 400. An answer that cannot be sent
// on for send_stall_timeout ends it too, and so does every answer 400. The connection's phase is
// kept in the server's connection table.
class connection_stream_t final : public httplib::Stream {
 public:
  enum class header_t { complete, too_large, ended };

  connection_stream_t(socket_t sock, milliseconds read_timeout, connection_table_t& table, body_budget_t budget)
      : sock(sock), read_timeout(read_timeout), table(table), budget(budget) {}
  ~connection_stream_t() override { release_body(); }

  bool is_readable() const override;
  bool is_writable() const override;

  ssize_t read(char* ptr, size_t size) override;

  // Sends all `size` bytes (the parser writes an answer's head in one call), or fails when the
  // socket takes nothing for send_stall_timeout.
  ssize_t write(const char* ptr, size_t size) override;

  void get_remote_ip_and_port(std::string& ip, int& port) const override;

  void get_local_ip_and_port(std::string& ip, int& port) const override;

  socket_t socket() const override { return sock; }

  // What is read from here on is the body of the request whose header was just parsed (bytes
  // as sent, so a chunked body's framing counts): at most `limit` bytes of it are handed on,
  // and only within body_timeout. A body of `length` bytes, or a chunked one, is expected.
  void limit_body(size_t limit, std::optional<uint64_t> length);

  // Takes `length` bytes of the budget for a body of announced length; false when the
  // budget has not that much left.
  bool reserve_body(size_t length);

  // True when the last request's body has not been read to its end.
  bool body_left_unread() const { return chunks ? !chunks->complete() : body_read < body_length.value_or(0); }

  // Gives the budget back what the last request's body took.
  void release_body();

  // The answer to `request` closes the connection.
  void close_after_answer(httplib::Request& request);

  // No further request is read from the connection once the answer is sent.
  void close_after_answer() { closing = true; }

  // Answers `reply` and ends the connection: nothing more is read or written for it.
  void refuse(std::string_view reply);

  // Ends the connection after its last answer; when the peer may still be sending (a body
  // that was not read, a request behind one that closes), what it sends is read and dropped
  // for a while, so that it reads the answer instead of a reset.
  void finish();

  // True when no further request may be read from the connection.
  bool ended() const { return refused || closing; }

  // Reads ahead until the unread bytes hold a whole request header. Gives up when nothing
  // arrives within `idle_limit`, when a begun header is not complete within
  // `header_limit`, or when the server stops (`listener` closed).
  header_t read_request_header(milliseconds idle_limit, milliseconds header_limit,
                               const std::atomic<socket_t>& listener);

  // The request header that read_request_header found, request line included.
  std::string_view pending_header() const { return std::string_view(buffer).substr(offset, header_size()); }

  // Takes the fields called `name` out of the pending header (whose lines all end in CRLF), so
  // that the request parser never sees them; their values, in order.
  std::vector<std::string> take_fields(std::string_view name);

 private:
  size_t unread() const { return buffer.size() - offset; }

  bool body_overdue() const { return body_deadline && steady_clock::now() >= *body_deadline; }

  // How long a read waits for bytes: the read time-out, within a body only until its deadline.
  milliseconds read_wait() const;

  // Charges `count` more body bytes to the budget beyond what was reserved.
  bool charge_body(size_t count);

  // False when `bytes` of a chunked body break its framing; bytes after its end are none of it.
  bool follow_chunks(std::string_view bytes);

  // The first bytes written after a request are its answer's head: the connection counts as
  // sending from then on, and an answer 400 closes it (the bytes that followed have no known
  // framing). An interim (1xx) answer's head is not the answer's.
  void take_answer_head(std::string_view head);

  // Reads and drops what arrives until the peer closes or `limit` has passed.
  void discard_input(milliseconds limit);

  // The size of the request header the unread bytes hold, or npos while it is incomplete. A
  // header ends with an empty CRLF line, or at its first line not ended by a lone CRLF (a bare LF,
  // or a CR before the CRLF, as in a blank line sent as CR CR LF): such a header is refused at
  // once, not waited on for a line end that such a peer never sends.
  size_t header_size() const;

  bool holds_header() const { return header_size() != std::string_view::npos; }

  // Appends what the socket has (at most one chunk); the count, 0 at its end, -1 on error.
  ssize_t fill();

  const socket_t sock;
  const milliseconds read_timeout;
  connection_table_t& table;
  body_budget_t budget;
  std::string buffer;
  size_t offset = 0;
  std::optional<size_t> body_left;
  std::optional<steady_clock::time_point> body_deadline;
  std::optional<uint64_t> body_length;
  std::optional<chunked_framing_t> chunks;
  size_t body_reserved = 0;
  size_t body_read = 0;
  bool awaiting_answer_head = false;
  bool refused = false;
  bool closing = false;
};

// Sets up the body reading of a parsed request: a request that gives neither a length nor a
// transfer coding has none (RFC 9112 6.3), and one that announces more than `limit` bytes is
// refused at once. A body that is not read (the server takes none, or its method has none to
// the parser) is answered without being read and the connection closed; one that is read is
// read within `limit` bytes whatever its framing, and a multipart one is not split into parts.
void prepare_body(httplib::Request& request, connection_stream_t& stream, size_t limit, bool takes_bodies);

}  // namespace zorvik::http

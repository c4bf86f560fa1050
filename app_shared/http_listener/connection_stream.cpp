/*
 * Gives the library a per-connection byte stream over one socket: reads come from a buffer filled
 * by recv, and writes give up on a peer that stops taking data. read_request_header buffers one
 * complete header before the library parses it. prepare_body then sets the body limit, deadline
 * and shared-budget reservation that read enforces on every later body byte. refuse writes a fixed
 * answer, half-closes and drains the peer's input, and every later read or write fails. Each step
 * records the connection's phase in the shared connection table.
 */
#include "app_shared/http_listener/connection_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "app_shared/http_listener/http_listener.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik::http {
namespace {

// How often a connection that waits for a request looks whether the server was stopped.
constexpr milliseconds kStopCheckInterval{250};
// After a refusal, what the peer still sends is read and dropped for at most this long, so
// that it reads the answer instead of a reset.
constexpr milliseconds kRefusalLinger{2000};
constexpr size_t kReadChunk = 4096;

// True when `sock` is ready for `events` within `timeout`.
bool wait_for(socket_t sock, short events, milliseconds timeout) {
  pollfd entry{sock, events, 0};
  int ready;
  do {
    // A signal restarts the wait with the full timeout; any other error or a time-out counts as
    // not ready.
    ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

bool body_budget_t::take(size_t count) {
  size_t now = held.load();
  do {
    // Written as a subtraction so that a huge count cannot overflow the sum past the limit.
    if (count > limit || now > limit - count) return false;
  } while (!held.compare_exchange_weak(now, now + count));
  return true;
}

bool connection_stream_t::is_readable() const {
  // Buffered bytes count as readable without polling; once refused, the stream reports nothing to
  // read.
  return !refused && (unread() > 0 || wait_for(sock, POLLIN, read_wait()));
}

bool connection_stream_t::is_writable() const {
  return !refused && wait_for(sock, POLLOUT, http_server_t::send_stall_timeout);
}

ssize_t connection_stream_t::read(char* ptr, size_t size) {
  // A body limit already used up means the library wants more than the limit allowed, so the
  // answer is 413.
  if (body_left && *body_left == 0) refuse(kPayloadTooLarge);
  if (body_overdue()) refuse(kRequestTimeout);
  if (refused) return -1;
  if (unread() == 0) {
    if (!is_readable()) {
      // read_wait never waits past the body deadline, so a wait that ends empty may mean the
      // deadline passed: 408 then, not a silent failure.
      if (body_overdue()) refuse(kRequestTimeout);
      return -1;
    }
    const ssize_t got = fill();
    // 0 is the peer's end of stream and -1 a receive error, both handed to the library unchanged.
    if (got <= 0) return got;
  }
  size_t count = std::min(size, unread());
  if (body_left) {
    // Clamped so the bytes handed out never pass the limit; the next read then finds body_left at
    // 0 and refuses.
    count = std::min(count, *body_left);
    if (!charge_body(count)) {
      refuse(kServiceUnavailable);
      return -1;
    }
    *body_left -= count;
    // Only the bytes actually handed out are checked, so chunk framing is validated in the order
    // the library reads it.
    if (chunks && !follow_chunks(std::string_view(buffer).substr(offset, count))) {
      refuse(kBadRequest);
      return -1;
    }
  }
  std::memcpy(ptr, buffer.data() + offset, count);
  offset += count;
  return static_cast<ssize_t>(count);
}

ssize_t connection_stream_t::write(const char* ptr, size_t size) {
  // Only the first write of an answer shows its status line.
  if (awaiting_answer_head) take_answer_head(std::string_view(ptr, size));
  for (size_t sent = 0; sent < size;) {
    // Each wait for room in the send buffer may last send_stall_timeout; an answer stuck longer
    // ends the connection.
    if (!is_writable()) return -1;
    const ssize_t count = send(sock, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // EAGAIN and EINTR just loop back to the wait; MSG_NOSIGNAL turns a closed peer into an error
    // instead of SIGPIPE.
    if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (count > 0) sent += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(size);
}

void connection_stream_t::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // When getpeername fails, ip and port keep what the caller passed in.
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
}

void connection_stream_t::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
}

void connection_stream_t::limit_body(size_t limit, std::optional<uint64_t> length) {
  body_left = limit;
  body_deadline = steady_clock::now() + http_server_t::body_timeout;
  body_length = length;
  // No announced length means a chunked body, whose framing is then followed byte by byte.
  if (!length) chunks.emplace();
}

bool connection_stream_t::reserve_body(size_t length) {
  // A fixed-length body takes its whole length from the shared budget up front; charge_body then
  // draws nothing more for it.
  if (!budget.take(length)) return false;
  body_reserved = length;
  return true;
}

void connection_stream_t::release_body() {
  budget.give_back(body_reserved);
  body_reserved = 0;
  // Both counters restart, so the next request's body begins with no reservation.
  body_read = 0;
}

void connection_stream_t::close_after_answer(httplib::Request& request) {
  // Replaces any Connection value the peer sent, so the library also ends the connection after
  // this answer.
  request.headers.erase("Connection");
  request.set_header("Connection", "close");
  closing = true;
}

void connection_stream_t::refuse(std::string_view reply) {
  if (refused) return;
  // Written before `refused` is set, because is_writable refuses every write once it is.
  write(reply.data(), reply.size());
  refused = true;
  ::shutdown(sock, SHUT_WR);
  // Unread input at close would make the peer receive a reset that may discard the answer.
  discard_input(kRefusalLinger);
}

void connection_stream_t::finish() {
  if (refused) return;
  ::shutdown(sock, closing ? SHUT_WR : SHUT_RDWR);
  if (closing) discard_input(kRefusalLinger);
}

connection_stream_t::header_t connection_stream_t::read_request_header(milliseconds idle_limit,
                                                                      milliseconds header_limit,
                                                                      const std::atomic<socket_t>& listener) {
  std::optional<steady_clock::time_point> header_deadline;
  // Pipelined bytes already buffered mean the next header has begun, so its header deadline starts
  // now.
  if (unread() > 0) header_deadline = steady_clock::now() + header_limit;
  table.enter(sock, header_deadline ? connection_table_t::phase_t::header : connection_table_t::phase_t::idle);
  const auto idle_deadline = steady_clock::now() + idle_limit;
  while (!holds_header()) {
    if (unread() >= http_server_t::max_header_bytes) return header_t::too_large;
    const auto left = std::chrono::duration_cast<milliseconds>(header_deadline.value_or(idle_deadline) -
                                                               steady_clock::now());
    // A listener set to INVALID_SOCKET means the server was stopped, and an idle connection ends
    // within kStopCheckInterval.
    if (left.count() <= 0 || listener == INVALID_SOCKET) return header_t::ended;
    if (!wait_for(sock, POLLIN, std::min(left, kStopCheckInterval))) continue;
    if (fill() <= 0) return header_t::ended;
    // The first byte switches from the idle time-out to header_limit: with idle_limit 5 s and a
    // byte at 3 s, the header must be complete by 13 s.
    if (!header_deadline) {
      header_deadline = steady_clock::now() + header_limit;
      table.enter(sock, connection_table_t::phase_t::header);
    }
  }
  table.enter(sock, connection_table_t::phase_t::busy);
  // Reset because the library reads the header itself through read, which must not apply the last
  // request's body limits.
  body_left.reset();
  body_deadline.reset();
  body_length.reset();
  chunks.reset();
  awaiting_answer_head = true;
  return header_t::complete;
}

std::vector<std::string> connection_stream_t::take_fields(std::string_view name) {
  std::vector<std::string> values;
  size_t end = offset + pending_header().size();
  // Starts after the request line; every header line ends in CR LF, so the 2 dropped from each
  // line are the CR and LF.
  for (size_t begin = buffer.find('\n', offset) + 1; begin < end;) {
    const size_t next = buffer.find('\n', begin) + 1;
    const std::string_view line(buffer.data() + begin, next - begin - 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equals_ignoring_case(line.substr(0, colon), name)) {
      begin = next;
      continue;
    }
    values.emplace_back(trimmed(line.substr(colon + 1)));
    // Erasing the line shifts the rest of the header down, so `begin` already points at the next
    // line and only `end` shrinks.
    buffer.erase(begin, next - begin);
    end -= next - begin;
  }
  return values;
}

milliseconds connection_stream_t::read_wait() const {
  if (!body_deadline) return read_timeout;
  const auto left = std::chrono::duration_cast<milliseconds>(*body_deadline - steady_clock::now());
  // With 3 s to the body deadline and a 5 s read_timeout, the wait is 3 s; a passed deadline gives
  // 0.
  return std::clamp(left, milliseconds(0), read_timeout);
}

bool connection_stream_t::charge_body(size_t count) {
  const size_t needed = body_read + count;
  // A chunked body starts with nothing reserved and takes from the budget only what each read goes
  // past its reservation.
  if (needed > body_reserved) {
    if (!budget.take(needed - body_reserved)) return false;
    body_reserved = needed;
  }
  body_read = needed;
  return true;
}

bool connection_stream_t::follow_chunks(std::string_view bytes) {
  for (const char c : bytes) {
    // Bytes after the last chunk are handed out without being checked.
    if (chunks->complete()) return true;
    if (chunks->take(c) == chunked_framing_t::verdict_t::malformed) return false;
  }
  return true;
}

void connection_stream_t::take_answer_head(std::string_view head) {
  // An interim 1xx answer is followed by the final one, so the head is still awaited.
  if (head.starts_with("HTTP/1.1 1")) return;
  awaiting_answer_head = false;
  table.enter(sock, connection_table_t::phase_t::sending);
  if (head.starts_with("HTTP/1.1 400 ")) closing = true;
}

void connection_stream_t::discard_input(milliseconds limit) {
  // Marked idle so that a draining connection is among the first closed when a new connection
  // needs a worker.
  table.enter(sock, connection_table_t::phase_t::idle);
  const auto deadline = steady_clock::now() + limit;
  char scrap[kReadChunk];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 || !wait_for(sock, POLLIN, left)) return;
    ssize_t got;
    do {
      got = recv(sock, scrap, sizeof scrap, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;
  }
}

size_t connection_stream_t::header_size() const {
  const std::string_view rest = std::string_view(buffer).substr(offset);
  for (size_t begin = 0, at = rest.find('\n'); at != std::string_view::npos; begin = at + 1, at = rest.find('\n', begin)) {
    const std::string_view line = rest.substr(begin, at - begin);
    const bool ends_in_crlf = line.ends_with('\r') && line.find('\r') == line.size() - 1;
    // Ends at the blank line, or at the first line with a bare LF or a stray CR: for "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n" it returns 27.
    if (!ends_in_crlf || line.size() == 1) return at + 1;
  }
  return std::string_view::npos;
}

ssize_t connection_stream_t::fill() {
  // Once every buffered byte is consumed the buffer restarts empty, so it does not grow across
  // requests.
  if (offset == buffer.size()) {
    buffer.clear();
    offset = 0;
  }
  const size_t before = buffer.size();
  buffer.resize(before + kReadChunk);
  ssize_t got;
  do {
    got = recv(sock, buffer.data() + before, kReadChunk, 0);
  } while (got < 0 && errno == EINTR);
  // Trims the unused space, keeping nothing on an error or end of stream.
  buffer.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  return got;
}

void prepare_body(httplib::Request& request, connection_stream_t& stream, size_t limit, bool takes_bodies) {
  // No route takes a form: a multipart body is handed on whole, never split into its parts by the
  // request parser, whose part reader takes a call per byte of a part's header line.
  const auto [first, last] = request.headers.equal_range("Content-Type");
  for (auto field = first; field != last;) {
    const bool multipart = equals_ignoring_case(std::string_view(field->second).substr(0, 10), "multipart/");
    field = multipart ? request.headers.erase(field) : std::next(field);
  }
  const bool chunked = request.has_header("Transfer-Encoding");
  // Without either framing field the library reads no body.
  if (!chunked && !request.has_header("Content-Length")) request.set_header("Content-Length", "0");
  const auto length = request.get_header_value<uint64_t>("Content-Length");
  if (length > limit) return stream.refuse(kPayloadTooLarge);
  if (!takes_bodies || !body_is_parsed(request.method)) {
    // The body stays unread on the socket and would be taken as the next request, so the framing
    // becomes Content-Length 0 and the connection is closed after the answer.
    if (chunked || length > 0) {
      request.headers.erase("Transfer-Encoding");
      request.headers.erase("Content-Length");
      request.set_header("Content-Length", "0");
      stream.close_after_answer(request);
    }
    // A zero limit makes any read of body bytes a 413.
    return stream.limit_body(0, 0);
  }
  // A chunked body is charged by charge_body as its bytes arrive instead.
  if (!chunked && !stream.reserve_body(length)) return stream.refuse(kServiceUnavailable);
  stream.limit_body(limit, chunked ? std::nullopt : std::optional<uint64_t>(length));
}

}  // namespace zorvik::http

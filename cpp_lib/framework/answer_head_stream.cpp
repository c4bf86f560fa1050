/*
 * Two httplib streams. head_bounded_stream_t hands each byte its inner stream returns to take
 * until the head's blank line, tracking which line it is in, that line's length and whether the
 * last status line was a 100 Continue. The first line over its limit marks the stream refused, and
 * every read from then on fails. tls_stream_t polls the socket with the client's read or write
 * time-out, then calls SSL_read or SSL_write with sizes clipped to int, and reports addresses
 * through getpeername and getsockname.
 */
#include "cpp_lib/framework/answer_head_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string_view>

namespace zorvik::outbound {

ssize_t head_bounded_stream_t::read(char* data, size_t size) {
  // Once a line was too long, every later read fails, even after the inner stream has more data.
  if (refused_) return -1;
  const ssize_t got = inner_.read(data, size);
  // Checking stops at the head's end, so body bytes that share a read with the head's last line
  // pass unchecked.
  for (ssize_t at = 0; at < got && !head_done_; ++at) {
    if (!take(data[at])) {
      refused_ = true;
      return -1;
    }
  }
  return got;
}

bool head_bounded_stream_t::take(char byte) {
  ++line_length_;
  // The newline counts in the length: with a limit of 17, "HTTP/1.1 200 OK\r\n" (17 bytes) passes
  // and one more byte is refused.
  if (line_length_ > (in_status_line_ || interim_ ? max_status_line_ : max_head_line_)) return false;
  // "HTTP/1.1 100 Continue": the code is the 10th to 12th byte.
  if (in_status_line_ && line_length_ >= 10 && line_length_ <= 12) status_code_[line_length_ - 10] = byte;
  if (byte == '\n') {
    // A blank line is "\n" alone or "\r\n".
    const bool blank = line_length_ == 1 || (line_length_ == 2 && previous_ == '\r');
    if (in_status_line_) {
      in_status_line_ = false;
      // Only a code of exactly "100" is interim; any other code, 1xx included, is read as the
      // final answer.
      interim_ = std::string_view(status_code_, sizeof status_code_) == "100";
    } else if (blank && interim_) {
      in_status_line_ = true;  // the final answer's status line follows
      interim_ = false;
      // Clearing keeps an earlier "100" from matching again when the next status line is too short
      // to overwrite all three bytes.
      std::fill(std::begin(status_code_), std::end(status_code_), '\0');
    } else if (blank) {
      head_done_ = true;
    }
    line_length_ = 0;
  }
  previous_ = byte;
  return true;
}

namespace {

// Waits up to `sec`.`usec` for `events` on `socket`.
bool ready(int socket, short events, time_t sec, time_t usec) {
  pollfd polled{socket, events, 0};
  // Microseconds round up to whole milliseconds and the sum is capped at INT_MAX: 1 s and 1500 µs
  // give 1002 ms.
  const auto timeout_ms = std::min<long long>(static_cast<long long>(sec) * 1000 + (usec + 999) / 1000, INT_MAX);
  int result;
  do {
    result = poll(&polled, 1, static_cast<int>(timeout_ms));
  } while (result < 0 && errno == EINTR);
  // Time-out (0) and poll errors both give false.
  return result > 0;
}

void ip_and_port(int socket, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const int got = remote ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size)
                         : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  // On failure, ip and port keep what the caller passed.
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  // For a family other than IPv4 or IPv6, ip becomes empty and port is left unchanged.
  ip = text;
}

// OpenSSL takes int sizes, so a larger request moves at most INT_MAX bytes and the caller sees a
// partial count.
int clipped_size(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

}  // namespace

bool tls_stream_t::is_readable() const {
  return ready(socket_, POLLIN, timeouts_.read_sec, timeouts_.read_usec);
}

bool tls_stream_t::is_writable() const {
  return ready(socket_, POLLOUT, timeouts_.write_sec, timeouts_.write_usec);
}

ssize_t tls_stream_t::read(char* data, size_t size) {
  // Bytes OpenSSL has already decrypted and buffered do not show on the socket, so polling first
  // would wait for data already here.
  if (!SSL_has_pending(tls_) && !is_readable()) return -1;
  // SSL_read's zero or negative results on close or error go back as they are.
  return SSL_read(tls_, data, clipped_size(size));
}

ssize_t tls_stream_t::write(const char* data, size_t size) {
  if (!is_writable()) return -1;
  const int sent = SSL_write(tls_, data, clipped_size(size));
  return sent > 0 ? sent : -1;
}

void tls_stream_t::get_remote_ip_and_port(std::string& ip, int& port) const { ip_and_port(socket_, true, ip, port); }

void tls_stream_t::get_local_ip_and_port(std::string& ip, int& port) const { ip_and_port(socket_, false, ip, port); }

}  // namespace zorvik::outbound

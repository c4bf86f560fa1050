#pragma once
// Plain TCP to a local server, for requests that an HTTP client would rewrite.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace cashier_test {

class raw_connection {
 public:
  // Connects to 127.0.0.1:`port`, from the loopback address `source` when one is given.
  explicit raw_connection(int port, const char* source = nullptr) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~raw_connection() { close(fd); }
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  bool send_text(const std::string& text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

  // Reads until the peer closes or nothing arrives for `idle_ms`.
  std::string read_text(int idle_ms = 2000) {
    std::string text;
    char buffer[4096];
    while (wait_readable(idle_ms)) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        peer_closed = got == 0;
        break;
      }
      text.append(buffer, size_t(got));
    }
    return text;
  }

  // Reads until the text holds `part`, the peer closes, or `limit_ms` passed.
  std::string read_until(const std::string& part, int limit_ms = 30000) {
    std::string text;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (text.find(part) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_readable(static_cast<int>(left.count()))) break;
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, size_t(got));
    }
    return text;
  }

  // True when the peer closes the connection within `limit_ms` (and sends nothing more).
  bool closed_within(int limit_ms) {
    char byte;
    return wait_readable(limit_ms) && recv(fd, &byte, 1, 0) == 0;
  }

  // True when the program at the other end (on this machine) has read all that was sent:
  // nothing waits in this socket's send queue nor in the peer socket's receive queue.
  bool taken_in_by_peer() const {
    int unsent = 0;
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    const std::string local = proc_net_address(getsockname), remote = proc_net_address(getpeername);
    std::ifstream table("/proc/net/tcp");
    std::string row;
    while (std::getline(table, row)) {
      std::istringstream fields(row);
      std::string slot, row_local, row_remote, state, queues;
      fields >> slot >> row_local >> row_remote >> state >> queues;
      if (row_local == remote && row_remote == local) return queues.substr(queues.find(':') + 1) == "00000000";
    }
    return false;
  }

  int descriptor() const { return fd; }

  bool connected = false;
  bool peer_closed = false;  // a read_text ended because the peer closed the connection

 private:
  // This socket's address (`which` getsockname or getpeername) as /proc/net/tcp writes it.
  std::string proc_net_address(int (*which)(int, sockaddr*, socklen_t*)) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (which(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
  }

  bool wait_readable(int ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
  }
  int fd;
};

// The answer to `request` sent as it stands, read until the server closes (the wait only
// bounds a server that does not answer).
inline std::string raw_exchange(int port, const std::string& request) {
  raw_connection connection(port);
  if (!connection.send_text(request)) return "";
  return connection.read_text(10000);
}

// The status code of an answer; 0 when it is none.
inline int status_of(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The status code of a GET of `target` sent as it stands; 0 when no answer came.
inline int raw_get_status(int port, const std::string& target) {
  return status_of(raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

enum class body_framing { content_length, chunked };

struct upload_outcome {
  int status = 0;                 // of the answer; 0 when none came
  size_t sent_before_answer = 0;  // body bytes sent when the answer was seen
  bool closed = false;            // the server closed the connection after answering
};

// POSTs a body of `total` bytes to `target` in 64 KiB pieces, framed as `framing` says, and
// stops sending as soon as an answer arrives.
inline upload_outcome upload(int port, const std::string& target, body_framing framing, size_t total) {
  constexpr size_t piece_size = 64 * 1024;
  raw_connection connection(port);
  upload_outcome outcome;
  const bool chunked = framing == body_framing::chunked;
  if (!connection.send_text("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            (chunked ? std::string("Transfer-Encoding: chunked") : "Content-Length: " + std::to_string(total)) +
                            "\r\n\r\n")) {
    return outcome;
  }
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece_size);
  const std::string piece = chunked ? size_line + std::string(piece_size, 'x') + "\r\n" : std::string(piece_size, 'x');
  pollfd entry{connection.descriptor(), POLLIN | POLLOUT, 0};
  while (outcome.sent_before_answer < total) {
    if (poll(&entry, 1, 10000) != 1 || (entry.revents & (POLLIN | POLLERR | POLLHUP))) break;
    if (!connection.send_text(piece)) break;
    outcome.sent_before_answer += piece_size;
  }
  if (chunked && outcome.sent_before_answer >= total) connection.send_text("0\r\n\r\n");
  const std::string answer = connection.read_until("\r\n\r\n");
  outcome.status = status_of(answer);
  outcome.closed = connection.closed_within(5000);
  return outcome;
}

}  // namespace cashier_test

#pragma once
// Plain TCP to a local server, for requests that an HTTP client would rewrite.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace cashier_test {

class raw_connection {
 public:
  explicit raw_connection(int port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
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
      if (got <= 0) break;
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

  int descriptor() const { return fd; }

  bool connected = false;

 private:
  bool wait_readable(int ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
  }
  int fd;
};

// The status code of a GET of `target` sent as it stands; 0 when no answer came.
inline int raw_get_status(int port, const std::string& target) {
  raw_connection connection(port);
  if (!connection.send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return 0;
  // The server closes after the answer; the wait only bounds a server that does not answer.
  std::string answer = connection.read_text(10000);
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace cashier_test

/*
 * A misbehaving HTTP or HTTPS test server: the constructor binds and listens, then starts
 * accept_loop, which gives each accepted socket a connection_t and a thread running serve. serve
 * does the optional TLS handshake, reads one request, records it and answers in the single way
 * picked by behaviour_. mutex_ guards status_, body_, last_request_, stopped_ and connections_,
 * which answer(), answer_verbatim() and the serving threads share. The destructor stops everything
 * by shutting sockets down and waking pause(), then joins the threads before freeing their sockets
 * and TLS state.
 */
#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <openssl/ssl.h>

namespace test_support {

// One accepted socket with its optional TLS session and serving thread; owned through connections_
// and released only by the destructor.
struct hostile_server::connection_t {
  int socket = -1;
  SSL* tls = nullptr;
  std::thread thread;

  // Returns false on any send error, which is what ends the endless behaviour loops; plain sockets
  // loop over partial sends, and MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
  bool send(const std::string& text) {
    if (text.empty()) return true;
    if (tls) return SSL_write(tls, text.data(), static_cast<int>(text.size())) > 0;
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  int receive(char* buffer, int size) {
    return tls ? SSL_read(tls, buffer, size) : static_cast<int>(::recv(socket, buffer, static_cast<std::size_t>(size), 0));
  }
  // The request's head and its Content-Length body; empty when the peer left first.
  std::string read_request() {
    std::string text;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
      // The head's end is searched for until found; Content-Length counts only if that exact,
      // case-sensitive header precedes it, so a 60-byte head with "Content-Length: 5" waits for 65
      // bytes.
      if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        const auto length_at = text.find("Content-Length: ");
        if (length_at != std::string::npos && length_at < head_end) wanted = std::stoull(text.substr(length_at + 16));
      }
      if (head_end != std::string::npos && text.size() >= head_end + wanted) return text;
      const int n = receive(buffer, sizeof buffer);
      // A peer that closes or fails before the request is whole yields an empty string, which
      // serve treats as no request.
      if (n <= 0) return {};
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

hostile_server::hostile_server(hostile_t behaviour, const test_pki* pki, std::chrono::milliseconds pace,
                               const std::string& address_text, int port)
    : behaviour_(behaviour), pace_(pace), address_(address_text) {
  // Ignored for the whole process, so writes to closed TLS peers fail instead of ending the test
  // run.
  std::signal(SIGPIPE, SIG_IGN);
  if (pki) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, pki->server_cert().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, pki->server_key().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("hostile server: certificate");
    }
    tls_ = context;
  }
  // Any colon in the address selects IPv6.
  const bool ipv6 = address_.find(':') != std::string::npos;
  listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in6 address6{};
  sockaddr_in address{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool parsed = ipv6 ? inet_pton(AF_INET6, address_.c_str(), &address6.sin6_addr) == 1
                           : inet_pton(AF_INET, address_.c_str(), &address.sin_addr) == 1;
  auto* bound = ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
  socklen_t length = ipv6 ? sizeof address6 : sizeof address;
  // With port 0 the kernel picks a free port; getsockname writes it back into the same sockaddr,
  // read below.
  if (!parsed || bind(listener_, bound, length) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, bound, &length) != 0) {
    throw std::runtime_error("hostile server: listen");
  }
  port_ = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
  // The acceptor starts last, once port_ is known.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: shutting connection sockets under the lock unblocks reads and sends, notify_all
// ends pause(), shutting the listener makes accept4 fail. connections_ is walked unlocked only
// after the acceptor joined.
hostile_server::~hostile_server() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& connection : connections_) shutdown(connection->socket, SHUT_RDWR);
  }
  stopping_.notify_all();
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& connection : connections_) {
    connection->thread.join();
    if (connection->tls) SSL_free(connection->tls);
    close(connection->socket);
  }
  close(listener_);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void hostile_server::answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
}

void hostile_server::answer_verbatim(std::string text) {
  std::lock_guard lock(mutex_);
  body_ = std::move(text);
}

std::string hostile_server::origin() const {
  const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::string hostile_server::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

void hostile_server::accept_loop() {
  for (;;) {
    // Fails once the listener is shut down; a socket accepted after stopping is closed at once.
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    std::lock_guard lock(mutex_);
    if (stopped_) {
      close(socket);
      return;
    }
    auto connection = std::make_unique<connection_t>();
    connection->socket = socket;
    // The unique_ptr keeps this address stable while connections_ grows, so the thread may hold a
    // reference.
    connection_t& served = *connection;
    connections_.push_back(std::move(connection));
    served.thread = std::thread([this, &served] { serve(served); });
  }
}

bool hostile_server::pause() {
  std::unique_lock lock(mutex_);
  // False once stopped_ is set within the pace; true after a full pace passes.
  return !stopping_.wait_for(lock, pace_, [this] { return stopped_; });
}

void hostile_server::serve(connection_t& connection) {
  if (tls_) {
    connection.tls = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(connection.tls, connection.socket);
    if (SSL_accept(connection.tls) != 1) return;
  }
  const std::string request = connection.read_request();
  if (request.empty()) return;
  {
    std::lock_guard lock(mutex_);
    last_request_ = request;
  }
  ++requests_;
  // The target lies between the first two spaces: "GET /a HTTP/1.1" gives "/a".
  const std::size_t target_at = request.find(' ') + 1;
  const std::string target = request.substr(target_at, request.find(' ', target_at) - target_at);
  const std::string block(65536, '0');
  switch (behaviour_) {
    case hostile_t::answer: {
      // The answer is built under the lock and sent after releasing it, so a slow peer never
      // blocks answer().
      std::unique_lock lock(mutex_);
      const std::string text = "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      lock.unlock();
      connection.send(text);
      break;
    }
    case hostile_t::verbatim: {
      std::unique_lock lock(mutex_);
      const std::string text = body_;
      lock.unlock();
      connection.send(text);
      break;
    }
    case hostile_t::silent:
      while (pause()) {
      }
      break;
    case hostile_t::trickle_head: {
      const std::string line = "X: a\r\n";
      if (!connection.send("HTTP/1.1 200 OK\r\n")) break;
      // Cycles through "X: a\r\n" one byte per pace, never sending the blank line that ends a
      // head.
      for (std::size_t at = 0; pause() && connection.send(line.substr(at % line.size(), 1)); ++at) {
      }
      break;
    }
    // Builds at least 64 KiB of header lines; after the first send it drops the status line and
    // resends only header lines.
    case hostile_t::header_flood: {
      std::string lines = "HTTP/1.1 200 OK\r\n";
      while (lines.size() < block.size()) lines += "X: a\r\n";
      while (connection.send(lines)) lines = lines.substr(lines.find("X: "));
      break;
    }
    case hostile_t::trickle_body:
      if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) break;
      while (pause() && connection.send("0")) {
      }
      break;
    case hostile_t::drop:
      break;
    case hostile_t::huge:
      // 4294967296 is 2^32 bytes.
      if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n")) break;
      while (connection.send(block)) {
      }
      break;
    case hostile_t::endless_chunked:
      if (!connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) break;
      // Hex 10000 is 65536, the block's size, so each chunk is well formed.
      while (connection.send("10000\r\n" + block + "\r\n")) {
      }
      break;
    case hostile_t::huge_chunk:
      // Hex 1000000000000000 announces a 2^60-byte chunk.
      if (!connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n")) break;
      while (connection.send(block)) {
      }
      break;
    case hostile_t::redirect_loop:
      // Location is the request's own target, so following it asks for the same thing again.
      if (pause()) connection.send("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
      break;
  }
  // Signals the end to the client; the socket itself is closed only by the destructor.
  shutdown(connection.socket, SHUT_RDWR);
}

}  // namespace test_support

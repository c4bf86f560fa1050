#include "app_shared/http_listener.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace zorvik {
namespace {

using steady_clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a connection that waits for a request looks whether the server was stopped.
constexpr milliseconds kStopCheckInterval{250};
// A worker without a connection for this long ends.
constexpr std::chrono::seconds kWorkerLinger{30};
// After a refusal, what the peer still sends is read and dropped for at most this long, so
// that it reads the answer instead of a reset.
constexpr milliseconds kRefusalLinger{2000};
constexpr size_t kReadChunk = 4096;

constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kPayloadTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

milliseconds to_milliseconds(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + usec / 1000);
}

// True when `sock` is ready for `events` within `timeout`.
bool wait_for(socket_t sock, short events, milliseconds timeout) {
  pollfd entry{sock, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void address_text(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// Runs each task on a worker thread; workers are added while every one is busy, up to
// `limit`, and end after lingering idle.
class connection_workers_t final : public httplib::TaskQueue {
 public:
  explicit connection_workers_t(size_t limit) : limit(limit) {}

  void enqueue(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    if (tasks.size() > idle && alive < limit && add_worker()) return;
    task_ready.notify_one();
  }

  // Runs the queued tasks and waits until every worker has ended.
  void shutdown() override {
    std::unique_lock lock(mutex);
    stopping = true;
    task_ready.notify_all();
    worker_ended.wait(lock, [this] { return alive == 0; });
  }

 private:
  // False when the system refuses another thread; the task then waits for a running worker.
  bool add_worker() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++alive;
    return true;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      task_ready.wait_for(lock, kWorkerLinger, [this] { return !tasks.empty() || stopping; });
      --idle;
      if (tasks.empty()) break;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    --alive;
    worker_ended.notify_all();
  }

  const size_t limit;
  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable worker_ended;
  std::deque<std::function<void()>> tasks;
  size_t alive = 0;
  size_t idle = 0;
  bool stopping = false;
};

// A connection's socket as the server's request parser reads and writes it; bytes read
// ahead (a request header read before parsing, a pipelined request) are kept. The body of a
// request is read through a budget: the byte that would pass it ends the connection with 413.
class connection_stream_t final : public httplib::Stream {
 public:
  enum class header_t { complete, too_large, ended };

  connection_stream_t(socket_t sock, milliseconds read_timeout, milliseconds write_timeout)
      : sock(sock), read_timeout(read_timeout), write_timeout(write_timeout) {}

  bool is_readable() const override { return !refused && (unread() > 0 || wait_for(sock, POLLIN, read_timeout)); }
  bool is_writable() const override { return !refused && wait_for(sock, POLLOUT, write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (body_left && *body_left == 0) refuse(kPayloadTooLarge);
    if (refused) return -1;
    if (unread() == 0) {
      if (!is_readable()) return -1;
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    size_t count = std::min(size, unread());
    if (body_left) {
      count = std::min(count, *body_left);
      *body_left -= count;
    }
    std::memcpy(ptr, buffer.data() + offset, count);
    offset += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = send(sock, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
  }

  socket_t socket() const override { return sock; }

  // What is read from here on is the body of the request whose header was just parsed (bytes
  // as sent, so a chunked body's framing counts): at most `limit` bytes of it are handed on.
  void limit_body(size_t limit) { body_left = limit; }

  // Answers `reply` and ends the connection: nothing more is read or written for it.
  void refuse(std::string_view reply) {
    if (refused) return;
    write(reply.data(), reply.size());
    refused = true;
    ::shutdown(sock, SHUT_WR);
    discard_input(kRefusalLinger);
  }

  bool ended() const { return refused; }

  // Reads ahead until the unread bytes hold a whole request header. Gives up when nothing
  // arrives within `idle_limit`, when a begun header is not complete within
  // `header_limit`, or when the server stops (`listener` closed).
  header_t read_request_header(milliseconds idle_limit, milliseconds header_limit,
                               const std::atomic<socket_t>& listener) {
    std::optional<steady_clock::time_point> header_deadline;
    if (unread() > 0) header_deadline = steady_clock::now() + header_limit;
    const auto idle_deadline = steady_clock::now() + idle_limit;
    while (!holds_header()) {
      if (unread() >= http_server_t::max_header_bytes) return header_t::too_large;
      const auto left = std::chrono::duration_cast<milliseconds>(header_deadline.value_or(idle_deadline) -
                                                                 steady_clock::now());
      if (left.count() <= 0 || listener == INVALID_SOCKET) return header_t::ended;
      if (!wait_for(sock, POLLIN, std::min(left, kStopCheckInterval))) continue;
      if (fill() <= 0) return header_t::ended;
      if (!header_deadline) header_deadline = steady_clock::now() + header_limit;
    }
    body_left.reset();
    return header_t::complete;
  }

 private:
  size_t unread() const { return buffer.size() - offset; }

  // Reads and drops what arrives until the peer closes or `limit` has passed.
  void discard_input(milliseconds limit) {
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

  // A header ends with an empty CRLF line.
  bool holds_header() const { return std::string_view(buffer).substr(offset).find("\n\r\n") != std::string_view::npos; }

  // Appends what the socket has (at most one chunk); the count, 0 at its end, -1 on error.
  ssize_t fill() {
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
    buffer.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    return got;
  }

  const socket_t sock;
  const milliseconds read_timeout;
  const milliseconds write_timeout;
  std::string buffer;
  size_t offset = 0;
  std::optional<size_t> body_left;
  bool refused = false;
};

// Sets up the body reading of a parsed request: a request that gives neither a length nor a
// transfer coding has none (RFC 9112 6.3), one that announces more than `limit` bytes is
// refused at once, and any other is read within `limit` bytes whatever its framing.
void bound_body(httplib::Request& request, connection_stream_t& stream, size_t limit) {
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
    request.set_header("Content-Length", "0");
  }
  if (request.get_header_value<uint64_t>("Content-Length") > limit) {
    stream.refuse(kPayloadTooLarge);
    return;
  }
  stream.limit_body(limit);
}

}  // namespace

http_server_t::http_server_t() {
  new_task_queue = [] { return new connection_workers_t(max_connections); };
  set_payload_max_length(default_max_body_bytes);
}

void http_server_t::widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

bool http_server_t::process_and_close_socket(socket_t sock) {
  connection_stream_t stream(sock, to_milliseconds(read_timeout_sec_, read_timeout_usec_),
                             to_milliseconds(write_timeout_sec_, write_timeout_usec_));
  bool served = false;
  for (size_t requests_left = keep_alive_max_count_; requests_left > 0; --requests_left) {
    const auto header = stream.read_request_header(std::chrono::seconds(keep_alive_timeout_sec_), header_timeout, svr_sock_);
    if (header == connection_stream_t::header_t::too_large) stream.refuse(kHeaderTooLarge);
    if (header != connection_stream_t::header_t::complete) break;
    bool connection_closed = false;
    bool parsed = false;
    served = process_request(stream, requests_left == 1, connection_closed, [&](httplib::Request& request) {
      parsed = true;
      bound_body(request, stream, payload_max_length_);
    });
    // After a request line or header that could not be parsed (answered 400 or 414) the rest
    // of the connection's bytes have no known framing.
    if (!served || !parsed || connection_closed || stream.ended()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

int bind_server(http_server_t& server, const std::string& host, int port) {
  // Address reuse for quick restarts, but no SO_REUSEPORT: a port another socket
  // listens on must stay taken.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Small responses go out at once instead of waiting for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  const int bound = port == 0 ? server.bind_to_any_port(host) : server.bind_to_port(host, port) ? port : -1;
  if (bound > 0) server.widen_listen_queue();
  return bound;
}

std::future<int> launch_listener(httplib::Server& server, std::function<int()> listen) {
  auto task = std::async(std::launch::async, std::move(listen));
  while (!server.is_running() && task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  return task;
}

void stop_listener(httplib::Server& server, std::future<int>& listen_task) {
  server.stop();
  if (listen_task.valid()) listen_task.wait();
}

std::string loggable(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zorvik

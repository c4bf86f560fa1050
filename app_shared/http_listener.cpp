#include "app_shared/http_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {

// The open connections of a server: how many each address holds, and what each is doing, so
// that room can be made for a new one.
class connection_table_t {
 public:
  // Waiting for a request to begin (or dropping what a refused peer still sends), reading a
  // request header, or serving a request.
  enum class phase_t { idle, header, busy };

  // Enters `sock` of `address`; false when that address already holds `limit` connections.
  bool admit(socket_t sock, const std::string& address, size_t limit) {
    std::lock_guard lock(mutex);
    size_t& held = per_address[address];
    if (held >= limit) {
      if (held == 0) per_address.erase(address);
      return false;
    }
    ++held;
    entries[sock] = {address, phase_t::busy, std::chrono::steady_clock::now()};
    return true;
  }

  void enter(socket_t sock, phase_t phase) {
    std::lock_guard lock(mutex);
    const auto found = entries.find(sock);
    if (found == entries.end()) return;
    found->second.phase = phase;
    found->second.since = std::chrono::steady_clock::now();
  }

  // Called before the socket is closed, so that no other connection's socket is ever shut.
  void remove(socket_t sock) {
    std::lock_guard lock(mutex);
    const auto found = entries.find(sock);
    if (found == entries.end()) return;
    const auto held = per_address.find(found->second.address);
    if (--held->second == 0) per_address.erase(held);
    entries.erase(found);
  }

  // Shuts the connection that has been idle between requests longest; without one, the one
  // whose request header has been arriving longest.
  void evict_one() {
    std::lock_guard lock(mutex);
    auto chosen = entries.end();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (entry->second.evicted || entry->second.phase == phase_t::busy) continue;
      if (chosen == entries.end() || goes_first(entry->second, chosen->second)) chosen = entry;
    }
    if (chosen == entries.end()) return;
    chosen->second.evicted = true;
    ::shutdown(chosen->first, SHUT_RDWR);
  }

 private:
  struct entry_t {
    std::string address;
    phase_t phase;
    std::chrono::steady_clock::time_point since;
    bool evicted = false;
  };

  static bool goes_first(const entry_t& a, const entry_t& b) {
    if (a.phase != b.phase) return a.phase == phase_t::idle;
    return a.since < b.since;
  }

  std::mutex mutex;
  std::unordered_map<socket_t, entry_t> entries;
  std::unordered_map<std::string, size_t> per_address;
};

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
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kRequestTimeout =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

// The numeric address of the socket's peer; empty when it has none.
std::string peer_address(socket_t sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::string ip;
  int port = 0;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, length, ip, port);
  return ip;
}

// Runs each task on a worker thread; workers are added while every one is busy, up to
// `limit`, and end after lingering idle. A task that has to wait for a worker calls
// `make_room` first.
class connection_workers_t final : public httplib::TaskQueue {
 public:
  connection_workers_t(size_t limit, std::function<void()> make_room) : limit(limit), make_room(std::move(make_room)) {}

  void enqueue(std::function<void()> task) override {
    bool waits;
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
      if (tasks.size() > idle && alive < limit && add_worker()) return;
      waits = tasks.size() > idle;
      task_ready.notify_one();
    }
    if (waits) make_room();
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
  const std::function<void()> make_room;
  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable worker_ended;
  std::deque<std::function<void()>> tasks;
  size_t alive = 0;
  size_t idle = 0;
  bool stopping = false;
};

// Body bytes held across all connections of a server, within `limit`.
struct body_budget_t {
  std::atomic<size_t>& held;
  const size_t limit;

  bool take(size_t count) {
    size_t now = held.load();
    do {
      if (count > limit || now > limit - count) return false;
    } while (!held.compare_exchange_weak(now, now + count));
    return true;
  }
  void give_back(size_t count) { held -= count; }
};

// A connection's socket as the server's request parser reads and writes it; bytes read
// ahead (a request header read before parsing, a pipelined request) are kept. The body of a
// request is read within a limit (the byte that would pass it ends the connection with 413)
// and is charged to the server's body budget as it arrives (503 when it would pass that).
// The connection's phase is kept in the server's connection table.
class connection_stream_t final : public httplib::Stream {
 public:
  enum class header_t { complete, too_large, ended };

  connection_stream_t(socket_t sock, milliseconds read_timeout, milliseconds write_timeout, connection_table_t& table,
                      body_budget_t budget)
      : sock(sock), read_timeout(read_timeout), write_timeout(write_timeout), table(table), budget(budget) {}
  ~connection_stream_t() override { release_body(); }

  bool is_readable() const override { return !refused && (unread() > 0 || wait_for(sock, POLLIN, read_wait())); }
  bool is_writable() const override { return !refused && wait_for(sock, POLLOUT, write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (body_left && *body_left == 0) refuse(kPayloadTooLarge);
    if (body_overdue()) refuse(kRequestTimeout);
    if (refused) return -1;
    if (unread() == 0) {
      if (!is_readable()) {
        if (body_overdue()) refuse(kRequestTimeout);
        return -1;
      }
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    size_t count = std::min(size, unread());
    if (body_left) {
      count = std::min(count, *body_left);
      if (!charge_body(count)) {
        refuse(kServiceUnavailable);
        return -1;
      }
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
  // as sent, so a chunked body's framing counts): at most `limit` bytes of it are handed on,
  // and only within body_timeout.
  void limit_body(size_t limit) {
    body_left = limit;
    body_deadline = steady_clock::now() + http_server_t::body_timeout;
  }

  // Takes `length` bytes of the budget for a body of announced length; false when the
  // budget has not that much left.
  bool reserve_body(size_t length) {
    if (!budget.take(length)) return false;
    body_reserved = length;
    return true;
  }

  // Gives the budget back what the last request's body took.
  void release_body() {
    budget.give_back(body_reserved);
    body_reserved = 0;
    body_read = 0;
  }

  // The answer to `request` closes the connection.
  void close_after_answer(httplib::Request& request) {
    request.headers.erase("Connection");
    request.set_header("Connection", "close");
    closing = true;
  }

  // Answers `reply` and ends the connection: nothing more is read or written for it.
  void refuse(std::string_view reply) {
    if (refused) return;
    write(reply.data(), reply.size());
    refused = true;
    ::shutdown(sock, SHUT_WR);
    discard_input(kRefusalLinger);
  }

  // Ends the connection after its last answer; when the peer may still be sending (a body
  // that was not read, a request behind one that closes), what it sends is read and dropped
  // for a while, so that it reads the answer instead of a reset.
  void finish() {
    if (refused) return;
    ::shutdown(sock, closing ? SHUT_WR : SHUT_RDWR);
    if (closing) discard_input(kRefusalLinger);
  }

  // True when no further request may be read from the connection.
  bool ended() const { return refused || closing; }

  // Reads ahead until the unread bytes hold a whole request header. Gives up when nothing
  // arrives within `idle_limit`, when a begun header is not complete within
  // `header_limit`, or when the server stops (`listener` closed).
  header_t read_request_header(milliseconds idle_limit, milliseconds header_limit,
                               const std::atomic<socket_t>& listener) {
    std::optional<steady_clock::time_point> header_deadline;
    if (unread() > 0) header_deadline = steady_clock::now() + header_limit;
    table.enter(sock, header_deadline ? connection_table_t::phase_t::header : connection_table_t::phase_t::idle);
    const auto idle_deadline = steady_clock::now() + idle_limit;
    while (!holds_header()) {
      if (unread() >= http_server_t::max_header_bytes) return header_t::too_large;
      const auto left = std::chrono::duration_cast<milliseconds>(header_deadline.value_or(idle_deadline) -
                                                                 steady_clock::now());
      if (left.count() <= 0 || listener == INVALID_SOCKET) return header_t::ended;
      if (!wait_for(sock, POLLIN, std::min(left, kStopCheckInterval))) continue;
      if (fill() <= 0) return header_t::ended;
      if (!header_deadline) {
        header_deadline = steady_clock::now() + header_limit;
        table.enter(sock, connection_table_t::phase_t::header);
      }
    }
    table.enter(sock, connection_table_t::phase_t::busy);
    body_left.reset();
    body_deadline.reset();
    return header_t::complete;
  }

  // The request header that read_request_header found, request line included.
  std::string_view pending_header() const {
    const std::string_view rest = std::string_view(buffer).substr(offset);
    return rest.substr(0, rest.find("\n\r\n") + 3);
  }

 private:
  size_t unread() const { return buffer.size() - offset; }

  bool body_overdue() const { return body_deadline && steady_clock::now() >= *body_deadline; }

  // How long a read waits for bytes: the read time-out, within a body only until its deadline.
  milliseconds read_wait() const {
    if (!body_deadline) return read_timeout;
    const auto left = std::chrono::duration_cast<milliseconds>(*body_deadline - steady_clock::now());
    return std::clamp(left, milliseconds(0), read_timeout);
  }

  // Charges `count` more body bytes to the budget beyond what was reserved.
  bool charge_body(size_t count) {
    const size_t needed = body_read + count;
    if (needed > body_reserved) {
      if (!budget.take(needed - body_reserved)) return false;
      body_reserved = needed;
    }
    body_read = needed;
    return true;
  }

  // Reads and drops what arrives until the peer closes or `limit` has passed.
  void discard_input(milliseconds limit) {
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
  connection_table_t& table;
  body_budget_t budget;
  std::string buffer;
  size_t offset = 0;
  std::optional<size_t> body_left;
  std::optional<steady_clock::time_point> body_deadline;
  size_t body_reserved = 0;
  size_t body_read = 0;
  bool refused = false;
  bool closing = false;
};

enum class framing_t { sound, close_after_answer, malformed };

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The comma-separated elements of a header value, trimmed.
std::vector<std::string_view> elements(std::string_view list) {
  std::vector<std::string_view> found;
  for (size_t begin = 0;;) {
    const size_t comma = list.find(',', begin);
    found.push_back(trimmed(list.substr(begin, comma - begin)));
    if (comma == std::string_view::npos) return found;
    begin = comma + 1;
  }
}

// How a request header (request line included) frames its body (RFC 9112 6): malformed when
// it holds a NUL byte, a transfer coding other than one "chunked", or a Content-Length that is
// no decimal number or differs from another; a request with both Transfer-Encoding and
// Content-Length is read as chunked, and its connection is closed after the answer.
framing_t request_framing(std::string_view header) {
  if (header.find('\0') != std::string_view::npos) return framing_t::malformed;
  std::vector<std::string_view> codings;
  bool has_coding = false;
  std::optional<uint64_t> length;
  for (size_t begin = header.find('\n') + 1; begin < header.size();) {
    const size_t end = std::min(header.find('\n', begin), header.size());
    std::string_view line = header.substr(begin, end - begin);
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equals_ignoring_case(name, "Transfer-Encoding")) {
      has_coding = true;
      for (auto coding : elements(value)) codings.push_back(coding);
    } else if (equals_ignoring_case(name, "Content-Length")) {
      for (auto text : elements(value)) {
        uint64_t number = 0;
        const auto [end_of_number, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end_of_number != text.data() + text.size()) return framing_t::malformed;
        if (length && *length != number) return framing_t::malformed;
        length = number;
      }
    }
  }
  if (!has_coding) return framing_t::sound;
  if (codings.size() != 1 || !equals_ignoring_case(codings.front(), "chunked")) return framing_t::malformed;
  return length ? framing_t::close_after_answer : framing_t::sound;
}

// Sets up the body reading of a parsed request: a request that gives neither a length nor a
// transfer coding has none (RFC 9112 6.3), and one that announces more than `limit` bytes is
// refused at once. A server that takes no bodies answers without reading one and closes
// the connection; one that does reads it within `limit` bytes whatever its framing.
void prepare_body(httplib::Request& request, connection_stream_t& stream, size_t limit, bool takes_bodies) {
  const bool chunked = request.has_header("Transfer-Encoding");
  if (!chunked && !request.has_header("Content-Length")) request.set_header("Content-Length", "0");
  const auto length = request.get_header_value<uint64_t>("Content-Length");
  if (length > limit) return stream.refuse(kPayloadTooLarge);
  if (!takes_bodies) {
    if (chunked || length > 0) {
      request.headers.erase("Transfer-Encoding");
      request.headers.erase("Content-Length");
      request.set_header("Content-Length", "0");
      stream.close_after_answer(request);
    }
    return stream.limit_body(0);
  }
  if (!chunked && !stream.reserve_body(length)) return stream.refuse(kServiceUnavailable);
  stream.limit_body(limit);
}

// Answers a connection its address may not open and closes it.
void turn_away(socket_t sock) {
  send(sock, kServiceUnavailable.data(), kServiceUnavailable.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool is_loopback(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

http_server_t::http_server_t() : connections(std::make_unique<connection_table_t>()) {
  new_task_queue = [this] { return new connection_workers_t(max_connections, [this] { connections->evict_one(); }); };
  set_payload_max_length(default_max_body_bytes);
}

http_server_t::~http_server_t() = default;

void http_server_t::widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

bool http_server_t::process_and_close_socket(socket_t sock) {
  if (!connections->admit(sock, peer_address(sock), per_address_limit)) {
    turn_away(sock);
    return false;
  }
  connection_stream_t stream(sock, to_milliseconds(read_timeout_sec_, read_timeout_usec_),
                             to_milliseconds(write_timeout_sec_, write_timeout_usec_), *connections,
                             {held_body_bytes, takes_bodies ? body_budget_factor * payload_max_length_ : 0});
  bool served = false;
  for (size_t requests_left = keep_alive_max_count_; requests_left > 0; --requests_left) {
    const auto header = stream.read_request_header(std::chrono::seconds(keep_alive_timeout_sec_), header_timeout, svr_sock_);
    if (header == connection_stream_t::header_t::too_large) stream.refuse(kHeaderTooLarge);
    if (header != connection_stream_t::header_t::complete) break;
    const framing_t framing = request_framing(stream.pending_header());
    if (framing == framing_t::malformed) {
      stream.refuse(kBadRequest);
      break;
    }
    bool connection_closed = false;
    bool parsed = false;
    served = process_request(stream, requests_left == 1, connection_closed, [&](httplib::Request& request) {
      parsed = true;
      if (framing == framing_t::close_after_answer) stream.close_after_answer(request);
      prepare_body(request, stream, payload_max_length_, takes_bodies);
    });
    stream.release_body();
    // After a request line or header that could not be parsed (answered 400 or 414) the rest
    // of the connection's bytes have no known framing.
    if (!served || !parsed || connection_closed || stream.ended()) break;
  }
  stream.finish();
  connections->remove(sock);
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
  if (!is_loopback(host)) server.limit_connections_per_address(http_server_t::remote_connections_per_address);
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
  const bool all_utf8 = logger::is_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = all_utf8 ? 1 : logger::utf8_character_length(std::string_view(text).substr(at));
    if (length == 0 || c < 0x20 || c == 0x7f) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace zorvik

#include "app_shared/http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {

// Who is at the other end of a connection, for the server's limits.
struct peer_t {
  std::string address;  // numeric, for log lines
  std::string key;      // what its connections are counted by: its local account, else its address
  bool own = false;     // the program's own account or root, never limited or shut for another
};

// The open connections of a server: how many each peer holds, and what each is doing, so that
// room can be made for a new one.
class connection_table_t {
 public:
  // Waiting for a request to begin (or dropping what a refused peer still sends), reading a
  // request header, serving a request, or sending its answer.
  enum class phase_t { idle, header, busy, sending };
  enum class admission_t { admitted, peer_full, server_full };

  // Enters `sock` of `peer`. The program's own account and root always enter. Another peer
  // enters while it holds fewer than `per_peer` connections; when the other peers hold
  // `all_peers`, a connection of theirs that is idle or still sending its header is shut to
  // make room, and without one the newcomer does not enter.
  admission_t admit(socket_t sock, const peer_t& peer, size_t per_peer, size_t all_peers) {
    std::lock_guard lock(mutex);
    if (!peer.own) {
      const auto held = per_peer_held.find(peer.key);
      if (held != per_peer_held.end() && held->second >= per_peer) return admission_t::peer_full;
      if (peers_held >= all_peers && !evict_one()) return admission_t::server_full;
      ++per_peer_held[peer.key];
      ++peers_held;
    }
    entries[sock] = {peer.key, peer.own, phase_t::busy, std::chrono::steady_clock::now()};
    return admission_t::admitted;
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
    const entry_t& entry = found->second;
    if (!entry.own) {
      const auto held = per_peer_held.find(entry.key);
      if (--held->second == 0) per_peer_held.erase(held);
      if (!entry.evicted) --peers_held;
    }
    entries.erase(found);
  }

 private:
  struct entry_t {
    std::string key;
    bool own;
    phase_t phase;
    std::chrono::steady_clock::time_point since;
    bool evicted = false;
  };

  // Shuts a connection of another peer that is idle between requests or still sending its
  // header: of the peer holding the most connections, the longest idle, else the one whose
  // header has been arriving longest. An answer being worked out or sent is never shut. False
  // when there is none.
  bool evict_one() {
    auto chosen = entries.end();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      const entry_t& candidate = entry->second;
      if (candidate.own || candidate.evicted || (candidate.phase != phase_t::idle && candidate.phase != phase_t::header)) {
        continue;
      }
      if (chosen == entries.end() || goes_first(candidate, chosen->second)) chosen = entry;
    }
    if (chosen == entries.end()) return false;
    chosen->second.evicted = true;
    --peers_held;
    ::shutdown(chosen->first, SHUT_RDWR);
    return true;
  }

  bool goes_first(const entry_t& a, const entry_t& b) const {
    const size_t held_a = per_peer_held.at(a.key), held_b = per_peer_held.at(b.key);
    if (held_a != held_b) return held_a > held_b;
    if (a.phase != b.phase) return a.phase < b.phase;
    return a.since < b.since;
  }

  std::mutex mutex;
  std::unordered_map<socket_t, entry_t> entries;
  std::unordered_map<std::string, size_t> per_peer_held;
  // Connections of peers other than the program's own account and root, not shut for another.
  size_t peers_held = 0;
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
constexpr std::string_view kUriTooLong =
    "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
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

bool is_loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family != AF_INET6) return false;
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
}

// An address of a socket table entry (of `family`) as an IPv6 address, an IPv4 one mapped.
in6_addr as_ipv6(uint8_t family, const __be32 (&address)[4]) {
  in6_addr ip{};
  if (family == AF_INET) {
    ip.s6_addr[10] = ip.s6_addr[11] = 0xff;
    std::memcpy(ip.s6_addr + 12, address, 4);
  } else {
    std::memcpy(ip.s6_addr, address, sizeof ip.s6_addr);
  }
  return ip;
}

// True when the socket table's `entry` is the connected socket `request` asks for. Without one
// the kernel answers with what else it finds: a socket listening on the asked port (for a peer
// elsewhere), or what is left of a socket its owner already closed (no inode, root's uid).
bool is_asked_connected_socket(const inet_diag_msg& entry, const inet_diag_req_v2& request) {
  const auto same_address = [&](const __be32(&found)[4], const __be32(&asked)[4]) {
    const in6_addr a = as_ipv6(entry.idiag_family, found), b = as_ipv6(request.sdiag_family, asked);
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  return entry.idiag_state != TCP_LISTEN && entry.idiag_state != TCP_TIME_WAIT && entry.idiag_inode != 0 &&
         entry.id.idiag_sport == request.id.idiag_sport && entry.id.idiag_dport == request.id.idiag_dport &&
         same_address(entry.id.idiag_src, request.id.idiag_src) && same_address(entry.id.idiag_dst, request.id.idiag_dst);
}

}  // namespace

// Who is at the other end of an accepted connection: a peer on this machine by the account
// owning its socket, looked up in the kernel's socket table (sock_diag) through a netlink
// socket opened when the accept loop starts and kept, so that a lookup needs no descriptor
// while the process is short of them. Used by the accept loop alone.
class peer_lookup_t {
 public:
  peer_lookup_t() = default;
  peer_lookup_t(const peer_lookup_t&) = delete;
  peer_lookup_t& operator=(const peer_lookup_t&) = delete;
  ~peer_lookup_t() {
    if (diag >= 0) ::close(diag);
  }

  // Opens the netlink socket when it is not open yet.
  void open() {
    if (diag >= 0) return;
    diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return;
    const timeval answer_wait{1, 0};
    setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &answer_wait, sizeof answer_wait);
  }

  // A peer on this machine is counted by its account. A peer whose account is not known (its
  // socket already closed, or the lookup failed) is never the program's own: on a loopback
  // address all such peers share one count, elsewhere each address has its own.
  peer_t identify(socket_t sock) {
    peer_t peer;
    sockaddr_storage remote{}, local{};
    socklen_t remote_length = sizeof remote, local_length = sizeof local;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) remote.ss_family = AF_UNSPEC;
    int port = 0;
    address_text(remote, remote_length, peer.address, port);
    std::optional<uid_t> account;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_length) == 0) account = local_account(remote, local);
    if (account) {
      peer.key = "account " + std::to_string(*account);
      peer.own = *account == 0 || *account == geteuid();
    } else if (is_loopback(remote)) {
      peer.key = "account unknown";
    } else {
      peer.key = "address " + peer.address;
    }
    return peer;
  }

 private:
  // The account owning the connected socket whose source is `peer` and destination `local`;
  // nothing when no such socket is on this machine or the kernel does not answer.
  std::optional<uid_t> local_account(const sockaddr_storage& peer, const sockaddr_storage& local) {
    if (peer.ss_family != local.ss_family) return std::nullopt;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence;
    inet_diag_req_v2& request = message.request;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The peer's socket: its source is this connection's remote end.
    if (peer.ss_family == AF_INET) {
      const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
      const auto& to = reinterpret_cast<const sockaddr_in&>(local);
      request.sdiag_family = AF_INET;
      request.id.idiag_sport = from.sin_port;
      request.id.idiag_dport = to.sin_port;
      std::memcpy(request.id.idiag_src, &from.sin_addr, sizeof from.sin_addr);
      std::memcpy(request.id.idiag_dst, &to.sin_addr, sizeof to.sin_addr);
    } else if (peer.ss_family == AF_INET6) {
      const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
      const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
      request.id.idiag_sport = from.sin6_port;
      request.id.idiag_dport = to.sin6_port;
      if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&to.sin6_addr)) {
        // The kernel keeps such a connection under its IPv4 addresses.
        request.sdiag_family = AF_INET;
        std::memcpy(request.id.idiag_src, from.sin6_addr.s6_addr + 12, 4);
        std::memcpy(request.id.idiag_dst, to.sin6_addr.s6_addr + 12, 4);
      } else {
        request.sdiag_family = AF_INET6;
        request.id.idiag_if = from.sin6_scope_id;
        std::memcpy(request.id.idiag_src, &from.sin6_addr, sizeof from.sin6_addr);
        std::memcpy(request.id.idiag_dst, &to.sin6_addr, sizeof to.sin6_addr);
      }
    } else {
      return std::nullopt;
    }
    open();
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (diag < 0 || sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
                        static_cast<ssize_t>(sizeof message)) {
      return std::nullopt;
    }
    // Answers to earlier lookups that came too late are passed over; an error message instead
    // (ENOENT) when no socket of this machine fits.
    for (;;) {
      alignas(nlmsghdr) char answer[4096];
      const ssize_t got = recv(diag, answer, sizeof answer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      auto left = static_cast<unsigned>(got);
      for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_seq != sequence) continue;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          return std::nullopt;
        }
        const auto& entry = *static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (!is_asked_connected_socket(entry, request)) return std::nullopt;
        return entry.idiag_uid;
      }
    }
  }

  int diag = -1;
  uint32_t sequence = 0;
};

// Runs each connection on a worker thread of its own: an idle worker takes it, else a new
// worker is started; a worker without a connection for kWorkerLinger ends. The library's accept
// loop hands every accepted socket to enqueue, which runs that task at once on the accept loop:
// the task admits the connection (http_server_t::process_and_close_socket) and gives it to a
// worker with run, so that no connection waits in a queue holding its descriptor.
class connection_workers_t final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { task(); }

  // False when no worker is idle and the system refuses another thread.
  bool run(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (tasks.size() >= idle && !add_worker()) return false;
    tasks.push_back(std::move(task));
    task_ready.notify_one();
    return true;
  }

  // Waits until every worker has ended.
  void shutdown() override {
    std::unique_lock lock(mutex);
    stopping = true;
    task_ready.notify_all();
    worker_ended.wait(lock, [this] { return alive == 0; });
  }

 private:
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

  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable worker_ended;
  std::deque<std::function<void()>> tasks;
  size_t alive = 0;
  size_t idle = 0;
  bool stopping = false;
};

namespace {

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

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An HTTP token character (RFC 9110 5.6.2), what a header field name is made of.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when `line` (without its CRLF) is a header field line RFC 9112 5 allows: a token, a colon
// at once after it, then the value. A line without a colon, a name holding whitespace or other
// characters, whitespace before the colon and a folded continuation line are refused.
bool is_field_line(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  return std::all_of(name.begin(), name.end(), is_token_char);
}

// Follows a chunked body (RFC 9112 7.1) as it is read: a chunk size is 1*HEXDIG within 64 bits,
// optionally followed by extensions after ";"; chunk data ends in CRLF; the trailer section
// holds field lines and ends with an empty line.
class chunked_framing_t {
 public:
  enum class verdict_t { more, complete, malformed };

  // Takes the next byte of the body.
  verdict_t take(char c) {
    switch (state) {
      case state_t::size_line:
      case state_t::trailer_line:
        if (c != '\n') {
          if (line.size() >= kMaxLine) return verdict_t::malformed;
          line += c;
          return verdict_t::more;
        }
        if (!line.ends_with('\r')) return verdict_t::malformed;
        line.pop_back();
        return state == state_t::size_line ? end_size_line() : end_trailer_line();
      case state_t::data:
        if (--data_left == 0) state = state_t::data_cr;
        return verdict_t::more;
      case state_t::data_cr:
        state = state_t::data_lf;
        return c == '\r' ? verdict_t::more : verdict_t::malformed;
      case state_t::data_lf:
        state = state_t::size_line;
        return c == '\n' ? verdict_t::more : verdict_t::malformed;
      case state_t::complete:
        break;
    }
    return verdict_t::malformed;
  }

  bool complete() const { return state == state_t::complete; }

 private:
  enum class state_t { size_line, data, data_cr, data_lf, trailer_line, complete };
  // Longer chunk-size or trailer lines are refused.
  static constexpr size_t kMaxLine = 4096;

  verdict_t end_size_line() {
    uint64_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
    if (error != std::errc()) return verdict_t::malformed;
    rest = rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.empty() && rest.front() != ';') return verdict_t::malformed;
    line.clear();
    data_left = size;
    state = size == 0 ? state_t::trailer_line : state_t::data;
    return verdict_t::more;
  }

  verdict_t end_trailer_line() {
    if (line.empty()) {
      state = state_t::complete;
      return verdict_t::complete;
    }
    if (!is_field_line(line)) return verdict_t::malformed;
    line.clear();
    return verdict_t::more;
  }

  state_t state = state_t::size_line;
  std::string line;
  uint64_t data_left = 0;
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

  bool is_readable() const override { return !refused && (unread() > 0 || wait_for(sock, POLLIN, read_wait())); }
  bool is_writable() const override {
    return !refused && wait_for(sock, POLLOUT, http_server_t::send_stall_timeout);
  }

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
      if (chunks && !follow_chunks(std::string_view(buffer).substr(offset, count))) {
        refuse(kBadRequest);
        return -1;
      }
    }
    std::memcpy(ptr, buffer.data() + offset, count);
    offset += count;
    return static_cast<ssize_t>(count);
  }

  // Sends all `size` bytes (the parser writes an answer's head in one call), or fails when the
  // socket takes nothing for send_stall_timeout.
  ssize_t write(const char* ptr, size_t size) override {
    if (awaiting_answer_head) take_answer_head(std::string_view(ptr, size));
    for (size_t sent = 0; sent < size;) {
      if (!is_writable()) return -1;
      const ssize_t count = send(sock, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (count > 0) sent += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(size);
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
  // and only within body_timeout. A body of `length` bytes, or a chunked one, is expected.
  void limit_body(size_t limit, std::optional<uint64_t> length) {
    body_left = limit;
    body_deadline = steady_clock::now() + http_server_t::body_timeout;
    body_length = length;
    if (!length) chunks.emplace();
  }

  // Takes `length` bytes of the budget for a body of announced length; false when the
  // budget has not that much left.
  bool reserve_body(size_t length) {
    if (!budget.take(length)) return false;
    body_reserved = length;
    return true;
  }

  // True when the last request's body has not been read to its end.
  bool body_left_unread() const { return chunks ? !chunks->complete() : body_read < body_length.value_or(0); }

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

  // No further request is read from the connection once the answer is sent.
  void close_after_answer() { closing = true; }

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
    body_length.reset();
    chunks.reset();
    awaiting_answer_head = true;
    return header_t::complete;
  }

  // The request header that read_request_header found, request line included.
  std::string_view pending_header() const {
    const std::string_view rest = std::string_view(buffer).substr(offset);
    return rest.substr(0, rest.find("\n\r\n") + 3);
  }

  // Takes the fields called `name` out of the pending header (whose lines all end in CRLF), so
  // that the request parser never sees them; their values, in order.
  std::vector<std::string> take_fields(std::string_view name) {
    std::vector<std::string> values;
    size_t end = offset + pending_header().size();
    for (size_t begin = buffer.find('\n', offset) + 1; begin < end;) {
      const size_t next = buffer.find('\n', begin) + 1;
      const std::string_view line(buffer.data() + begin, next - begin - 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || !equals_ignoring_case(line.substr(0, colon), name)) {
        begin = next;
        continue;
      }
      values.emplace_back(trimmed(line.substr(colon + 1)));
      buffer.erase(begin, next - begin);
      end -= next - begin;
    }
    return values;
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

  // False when `bytes` of a chunked body break its framing; bytes after its end are none of it.
  bool follow_chunks(std::string_view bytes) {
    for (const char c : bytes) {
      if (chunks->complete()) return true;
      if (chunks->take(c) == chunked_framing_t::verdict_t::malformed) return false;
    }
    return true;
  }

  // The first bytes written after a request are its answer's head: the connection counts as
  // sending from then on, and an answer 400 closes it (the bytes that followed have no known
  // framing). An interim (1xx) answer's head is not the answer's.
  void take_answer_head(std::string_view head) {
    if (head.starts_with("HTTP/1.1 1")) return;
    awaiting_answer_head = false;
    table.enter(sock, connection_table_t::phase_t::sending);
    if (head.starts_with("HTTP/1.1 400 ")) closing = true;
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

enum class framing_t { sound, close_after_answer, malformed };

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

// A decimal number of 1*DIGIT within 64 bits; nothing for any other text.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// True when a line of `header` ends in a bare LF. The request parser would skip such a header
// line where this framing counts it, so one could hide a request in another's body.
bool has_bare_line_feed(std::string_view header) {
  for (size_t at = header.find('\n'); at != std::string_view::npos; at = header.find('\n', at + 1)) {
    if (at == 0 || header[at - 1] != '\r') return true;
  }
  return false;
}

// How a request header (request line included) frames its body (RFC 9112 5, 6): malformed when
// it holds a NUL byte, a line ended by a bare LF, a line that is no field line, a transfer
// coding other than one "chunked", or a Content-Length that is no decimal number or differs
// from another; a request with both Transfer-Encoding and Content-Length is read as chunked,
// and its connection is closed after the answer.
framing_t request_framing(std::string_view header) {
  if (header.find('\0') != std::string_view::npos || has_bare_line_feed(header)) return framing_t::malformed;
  std::vector<std::string_view> codings;
  bool has_coding = false;
  std::optional<uint64_t> length;
  for (size_t begin = header.find('\n') + 1; begin < header.size();) {
    const size_t end = std::min(header.find('\n', begin), header.size());
    std::string_view line = header.substr(begin, end - begin - 1);
    begin = end + 1;
    if (line.empty()) break;
    if (!is_field_line(line)) return framing_t::malformed;
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equals_ignoring_case(name, "Transfer-Encoding")) {
      has_coding = true;
      for (auto coding : elements(value)) codings.push_back(coding);
    } else if (equals_ignoring_case(name, "Content-Length")) {
      for (auto text : elements(value)) {
        const auto number = decimal(text);
        if (!number || (length && *length != *number)) return framing_t::malformed;
        length = number;
      }
    }
  }
  if (!has_coding) return framing_t::sound;
  if (codings.size() != 1 || !equals_ignoring_case(codings.front(), "chunked")) return framing_t::malformed;
  return length ? framing_t::close_after_answer : framing_t::sound;
}

// The request target of a header's request line.
std::string_view request_target(std::string_view header) {
  const std::string_view line = header.substr(0, header.find('\r'));
  const size_t begin = std::min(line.find(' '), line.size());
  const size_t end = std::min(line.find(' ', begin + 1), line.size());
  return line.substr(std::min(begin + 1, end), end - std::min(begin + 1, end));
}

// The methods whose body the server's request parser reads; any other request's body is left.
bool body_is_parsed(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Sets up the body reading of a parsed request: a request that gives neither a length nor a
// transfer coding has none (RFC 9112 6.3), and one that announces more than `limit` bytes is
// refused at once. A body that is not read (the server takes none, or its method has none to
// the parser) is answered without being read and the connection closed; one that is read is
// read within `limit` bytes whatever its framing.
void prepare_body(httplib::Request& request, connection_stream_t& stream, size_t limit, bool takes_bodies) {
  const bool chunked = request.has_header("Transfer-Encoding");
  if (!chunked && !request.has_header("Content-Length")) request.set_header("Content-Length", "0");
  const auto length = request.get_header_value<uint64_t>("Content-Length");
  if (length > limit) return stream.refuse(kPayloadTooLarge);
  if (!takes_bodies || !body_is_parsed(request.method)) {
    if (chunked || length > 0) {
      request.headers.erase("Transfer-Encoding");
      request.headers.erase("Content-Length");
      request.set_header("Content-Length", "0");
      stream.close_after_answer(request);
    }
    return stream.limit_body(0, 0);
  }
  if (!chunked && !stream.reserve_body(length)) return stream.refuse(kServiceUnavailable);
  stream.limit_body(limit, chunked ? std::nullopt : std::optional<uint64_t>(length));
}

// The most bytes of a file an answer holds at once.
constexpr size_t kFilePiece = 16 * 1024;

// A file open for reading, shared by the content provider of an answer.
class open_file_t {
 public:
  explicit open_file_t(int fd) : fd(fd) {}
  ~open_file_t() { ::close(fd); }
  open_file_t(const open_file_t&) = delete;
  open_file_t& operator=(const open_file_t&) = delete;

  // Hands `sink` at most one piece of the `length` bytes from `offset`; false when the file
  // ends before them or the sink fails.
  bool send_piece(uint64_t offset, size_t length, httplib::DataSink& sink) const {
    char piece[kFilePiece];
    ssize_t got;
    do {
      got = pread(fd, piece, std::min(length, sizeof piece), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got > 0 && sink.write(piece, static_cast<size_t>(got));
  }

 private:
  const int fd;
};

struct byte_range_t {
  uint64_t first;
  uint64_t last;
};

// The ranges a Range header value asks of a file of `size` bytes (RFC 9110 14.1.1: "bytes=",
// then int-ranges "first-[last]" and suffix-ranges "-length" separated by commas), clipped to the
// file, in order, with overlapping and adjacent ones merged (RFC 9110 14.1.2); nothing when the
// value does not parse (another unit, an empty element, a last position before its first, a
// number past 64 bits).
std::optional<std::vector<byte_range_t>> requested_ranges(std::string_view value, uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (value.size() < unit.size() || !equals_ignoring_case(value.substr(0, unit.size()), unit)) return std::nullopt;
  std::vector<byte_range_t> ranges;
  for (const auto spec : elements(value.substr(unit.size()))) {
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto last = spec.size() > dash + 1 ? decimal(spec.substr(dash + 1)) : std::optional<uint64_t>(UINT64_MAX);
    if (!last) return std::nullopt;
    if (dash == 0) {  // a suffix: the last `*last` bytes
      if (spec.size() == 1) return std::nullopt;
      if (*last > 0 && size > 0) ranges.push_back({size - std::min(*last, size), size - 1});
      continue;
    }
    const auto first = decimal(spec.substr(0, dash));
    if (!first || *first > *last) return std::nullopt;
    if (*first < size) ranges.push_back({*first, std::min(*last, size - 1)});
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<byte_range_t> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The ranges send_file answers for `request`: those of its one Range field, unless it came with
// If-Range. The answers carry no validator (no ETag, no Last-Modified), so an If-Range never
// matches and asks for the whole file (RFC 9110 13.1.5).
std::optional<std::vector<byte_range_t>> ranges_to_answer(const httplib::Request& request, uint64_t size) {
  if (request.get_header_value_count("Range") != 1 || request.has_header("If-Range")) return std::nullopt;
  return requested_ranges(request.get_header_value("Range"), size);
}

// A multipart delimiter that a file's bytes are most unlikely to hold.
std::string random_boundary() {
  static const char characters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof characters - 2);
  std::string boundary = "zorvik-";
  for (int i = 0; i < 24; ++i) boundary += characters[pick(engine)];
  return boundary;
}

// A multipart/byteranges body (RFC 9110 14.6): its delimiter and header texts and the file
// ranges between them.
class byteranges_body_t {
 public:
  byteranges_body_t(const std::vector<byte_range_t>& ranges, uint64_t size, const std::string& content_type)
      : boundary(random_boundary()) {
    for (const auto& range : ranges) {
      add_text("--" + boundary + "\r\nContent-Type: " + content_type + "\r\nContent-Range: bytes " +
               std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size) + "\r\n\r\n");
      segments.push_back({{}, range.first, range.last - range.first + 1});
      add_text("\r\n");
    }
    add_text("--" + boundary + "--\r\n");
  }

  uint64_t length() const {
    uint64_t total = 0;
    for (const auto& segment : segments) total += segment.length;
    return total;
  }

  std::string content_type() const { return "multipart/byteranges; boundary=" + boundary; }

  // Hands `sink` at most one piece of the `length` bytes of the body from `offset`.
  bool send_piece(const open_file_t& file, uint64_t offset, size_t length, httplib::DataSink& sink) const {
    uint64_t start = 0;
    for (const auto& segment : segments) {
      if (offset < start + segment.length) {
        const uint64_t inside = offset - start;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length, segment.length - inside));
        if (segment.text.empty()) return file.send_piece(segment.file_first + inside, count, sink);
        return sink.write(segment.text.data() + inside, count);
      }
      start += segment.length;
    }
    return false;
  }

 private:
  struct segment_t {
    std::string text;     // written as it stands; empty for a range of the file
    uint64_t file_first;  // where the range begins in the file
    uint64_t length;
  };

  void add_text(std::string text) {
    const uint64_t length = text.size();
    segments.push_back({std::move(text), 0, length});
  }

  const std::string boundary;
  std::vector<segment_t> segments;
};

// Answers a connection that is not admitted and closes it.
void turn_away(socket_t sock) {
  send(sock, kServiceUnavailable.data(), kServiceUnavailable.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// `text` as it stands inside a regular expression.
std::string regex_escaped(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string escaped;
  for (char c : text) {
    if (special.find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

size_t http_server_t::peer_connection_budget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t descriptors = limit.rlim_cur;
  const rlim_t reserve = std::max<rlim_t>(descriptor_reserve, descriptors / 4);
  if (descriptors <= reserve) return 1;
  const rlim_t share = (descriptors - reserve) / (descriptors_per_connection * servers_per_process);
  return static_cast<size_t>(std::clamp<rlim_t>(share, 1, max_peer_connections));
}

http_server_t::http_server_t()
    : connections(std::make_unique<connection_table_t>()), peer_lookup(std::make_unique<peer_lookup_t>()) {
  new_task_queue = [this] {
    peer_lookup->open();
    peer_limit = peer_connection_budget();
    workers = new connection_workers_t;
    accept_loop_started = true;
    return workers;
  };
  set_payload_max_length(default_max_body_bytes);
  httplib::Server::set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return route(request, response); });
  // The connection of an answer 400 is closed after it (connection_stream_t): the answer says so.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 400) response.set_header("Connection", "close");
    return HandlerResponse::Unhandled;
  }));
}

http_server_t::~http_server_t() = default;

void http_server_t::widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

void http_server_t::route_get_under(std::string prefix, route_handler_t handler) {
  get_routes.emplace_back(std::move(prefix), std::move(handler));
}

void http_server_t::route_post(const std::string& path, route_handler_t handler) {
  post_paths.push_back(path);
  // The library reads the body before it calls a route of its own; route() lets through only
  // a path equal to this one, so its pattern (a literal) never meets another.
  httplib::Server::Post(regex_escaped(path), std::move(handler));
}

httplib::Server::HandlerResponse http_server_t::route(const httplib::Request& request,
                                                      httplib::Response& response) const {
  if (request_guard && request_guard(request, response) == HandlerResponse::Handled) return HandlerResponse::Handled;
  if (request.method == "GET" || request.method == "HEAD") {
    const auto found = std::find_if(get_routes.begin(), get_routes.end(),
                                    [&](const auto& route) { return request.path.starts_with(route.first); });
    if (found != get_routes.end()) {
      found->second(request, response);
      return HandlerResponse::Handled;
    }
  } else if (request.method == "POST" && std::find(post_paths.begin(), post_paths.end(), request.path) != post_paths.end()) {
    return HandlerResponse::Unhandled;
  }
  response.status = 404;
  return HandlerResponse::Handled;
}

bool http_server_t::process_and_close_socket(socket_t sock) {
  const peer_t peer = peer_lookup->identify(sock);
  std::string refusal;
  switch (connections->admit(sock, peer, connections_per_peer, peer_limit)) {
    case connection_table_t::admission_t::admitted:
      if (workers->run([this, sock] { serve_connection(sock); })) return true;
      connections->remove(sock);
      refusal = "no thread can be started for it";
      break;
    case connection_table_t::admission_t::peer_full:
      refusal = "its " + peer.key.substr(0, peer.key.find(' ')) + " holds " + std::to_string(connections_per_peer) +
                " connections";
      break;
    case connection_table_t::admission_t::server_full:
      refusal = "other peers hold the server's " + std::to_string(peer_limit) + " connections, none of them idle";
      break;
  }
  turn_away(sock);
  if (refusal_log) {
    logger::log_format(refusal_log, logger::level_t::warning, "connection from %s (%s) refused: %s.", peer.address,
                       peer.key, refusal);
  }
  return false;
}

bool http_server_t::serve_connection(socket_t sock) {
  // What the system holds of answers not yet taken by their peers, at most
  // peer_limit times this doubled (the kernel keeps room for its bookkeeping).
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
  connection_stream_t stream(sock, to_milliseconds(read_timeout_sec_, read_timeout_usec_), *connections,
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
    if (request_target(stream.pending_header()).size() > max_request_target_bytes) {
      stream.refuse(kUriTooLong);
      break;
    }
    const std::vector<std::string> ranges = stream.take_fields("Range");
    bool connection_closed = false;
    bool parsed = false;
    served = process_request(stream, requests_left == 1, connection_closed, [&](httplib::Request& request) {
      parsed = true;
      // Byte ranges are answered by send_file alone, within its bounds.
      for (const auto& range : ranges) request.set_header("Range", range);
      if (framing == framing_t::close_after_answer) stream.close_after_answer(request);
      prepare_body(request, stream, payload_max_length_, takes_bodies);
    });
    // A body the routes left unread (a refusal before routing) would be read as the next request.
    if (stream.body_left_unread()) stream.close_after_answer();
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

bool send_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& path,
               const std::string& content_type) {
  // Not blocking: a FIFO put in the file's place is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  auto file = std::make_shared<open_file_t>(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<uint64_t>(status.st_size);
  const auto ranges = ranges_to_answer(request, size);
  if (ranges && ranges->empty()) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return true;
  }
  if (ranges && ranges->size() == 1) {
    const byte_range_t range = ranges->front();
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                             std::to_string(size));
    response.set_content_provider(range.last - range.first + 1, content_type.c_str(),
                                  [file, first = range.first](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return file->send_piece(first + offset, length, sink);
                                  });
    return true;
  }
  if (ranges && ranges->size() <= max_byte_ranges) {
    auto body = std::make_shared<const byteranges_body_t>(*ranges, size, content_type);
    if (body->length() < size) {
      response.status = 206;
      response.set_content_provider(body->length(), body->content_type().c_str(),
                                    [file, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return body->send_piece(*file, offset, length, sink);
                                    });
      return true;
    }
  }
  if (size == 0) {
    response.set_content("", content_type.c_str());
    return true;
  }
  response.set_content_provider(size, content_type.c_str(), [file](size_t offset, size_t length, httplib::DataSink& sink) {
    return file->send_piece(offset, length, sink);
  });
  return true;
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

std::future<int> launch_listener(http_server_t& server, std::function<int()> listen) {
  server.accept_loop_started = false;
  std::future<int> task;
  try {
    task = std::async(std::launch::async, std::move(listen));
  } catch (const std::system_error& error) {
    if (server.refusal_log)
      logger::log_format(server.refusal_log, logger::level_t::error, "server not started: no thread to listen (%s).",
                         error.what());
    std::promise<int> not_listening;
    not_listening.set_value(-1);
    return not_listening.get_future();
  }
  while (!server.accept_loop_started && task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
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

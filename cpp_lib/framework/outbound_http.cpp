#include "cpp_lib/framework/outbound_http.h"

#include "cpp_lib/framework/answer_head_stream.h"
#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/socket_bytes.h"
#include "platform/cef/cef_url.h"
#include "platform/win/core/signal_stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <ares.h>
#include <openssl/x509.h>

namespace zorvik::outbound {

void stop_t::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool stop_t::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

// Ends the exchange's connection when the deadline passes, the connection has received far more
// than the body limit allows (a head without end), it receives nothing for the stall time-out (when
// one is given) or a stop is requested: a shutdown of the socket wakes any wait on it (TLS
// handshake, read, write). It holds a duplicate of the socket, so the number it shuts down is never
// one the client closed and the system reused. Its constructor throws std::system_error when the
// system gives no thread.
class watch_t {
 public:
  enum class fired_t { no, deadline, size, stall, stop };

  watch_t(stop_t& stop, std::chrono::steady_clock::time_point deadline, std::uint64_t max_received,
          std::chrono::milliseconds stall_timeout)
      : stop_(stop),
        deadline_(deadline),
        max_received_(max_received),
        stall_timeout_(stall_timeout),
        thread_(win::with_signal_stack([this] { run(); })) {}
  ~watch_t() {
    {
      std::lock_guard lock(stop_.mutex_);
      done_ = true;
    }
    stop_.changed_.notify_all();
    thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  watch_t(const watch_t&) = delete;
  watch_t& operator=(const watch_t&) = delete;

  // Called with each connection the exchange makes, and with -1 when it has none.
  void watch_socket(int socket) {
    std::lock_guard lock(stop_.mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = socket >= 0 ? fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
    received_ = 0;
    last_received_at_ = std::chrono::steady_clock::now();
    if (fired_ != fired_t::no && socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }
  fired_t fired() const {
    std::lock_guard lock(stop_.mutex_);
    return fired_;
  }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

 private:
  // How often the bytes received are looked at.
  static constexpr std::chrono::milliseconds poll_interval{10};

  void run() {
    std::unique_lock lock(stop_.mutex_);
    while (!done_ && !stop_.requested_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) return fire(fired_t::deadline);
      if (socket_ >= 0) {
        const std::uint64_t received = sys_util::tcp_bytes_received(socket_);
        if (received > max_received_) return fire(fired_t::size);
        if (received != received_) {
          received_ = received;
          last_received_at_ = now;
        } else if (stall_timeout_.count() > 0 && now - last_received_at_ >= stall_timeout_) {
          return fire(fired_t::stall);
        }
      }
      stop_.changed_.wait_until(lock, std::min(deadline_, now + poll_interval));
    }
    if (!done_) fire(fired_t::stop);
  }
  void fire(fired_t why) {
    fired_ = why;
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }

  stop_t& stop_;
  const std::chrono::steady_clock::time_point deadline_;
  const std::uint64_t max_received_;
  const std::chrono::milliseconds stall_timeout_;
  bool done_ = false;  // guarded by stop_.mutex_, as are the four below
  fired_t fired_ = fired_t::no;
  int socket_ = -1;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point last_received_at_;
  std::thread thread_;
};

std::string bare_host(const std::string& host) {
  return host.size() > 1 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

namespace {

using clock = std::chrono::steady_clock;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool same_origin(const url_t& a, const url_t& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_redirect(int status) { return status > 300 && status < 400; }

// Where a redirect from `current` leads; nothing when `policy` does not follow it there.
std::optional<url_t> redirect_target(const url_t& current, const std::string& location, redirects_t policy) {
  if (policy == redirects_t::none || location.empty()) return std::nullopt;
  std::optional<url_t> next;
  if (location.rfind("//", 0) == 0) {
    next = parse_url(current.scheme + ":" + location);
  } else if (location.find("://") != std::string::npos) {
    next = parse_url(location);
  } else {
    next = current;
    const std::string path = current.target.substr(0, current.target.find('?'));
    next->target = location[0] == '/' ? location : path.substr(0, path.rfind('/') + 1) + location;
  }
  if (!next || (policy == redirects_t::same_origin && !same_origin(current, *next))) return std::nullopt;
  return next;
}

// `tls` is the client of a TLS connection, else null.
failure_t failure_of(httplib::Error error, const httplib::SSLClient* tls) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::BindIPAddress:
      return failure_t::connect;
    case httplib::Error::SSLServerVerification:
      return failure_t::tls_verification;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
      return tls && tls->get_openssl_verify_result() != X509_V_OK ? failure_t::tls_verification : failure_t::tls;
    case httplib::Error::Canceled:
      return failure_t::canceled;
    default:
      return failure_t::dropped;
  }
}

// The time-out and attempts of a DNS query as the system resolver has them configured
// (resolv.conf's "options timeout: attempts:", RES_OPTIONS), which this c-ares does not read.
ares_options resolver_retries(int& mask) {
  ares_options options{};
  mask = 0;
  struct __res_state state {};
  if (res_ninit(&state) != 0) return options;
  options.timeout = state.retrans * 1000;
  options.tries = state.retry;
  mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  res_nclose(&state);
  return options;
}

// A host name's addresses (numeric), looked up by the calling thread within the call's deadline
// with a resolver of its own: /etc/hosts, then DNS as /etc/resolv.conf says (the order that
// nsswitch.conf's "hosts" line gives files and dns). Nothing of a lookup outlives its call: at the
// deadline or a stop its queries are dropped with it, and a later call asks afresh.
class name_lookup_t {
 public:
  explicit name_lookup_t(const std::string& host) {
    static const bool initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    int mask = 0;
    ares_options options = resolver_retries(mask);
    if (!initialised || ares_init_options(&channel_, &options, mask) != ARES_SUCCESS) {
      channel_ = nullptr;
      done_ = true;
      return;
    }
    // The resolver makes its sockets without close-on-exec.
    ares_set_socket_callback(
        channel_, [](ares_socket_t socket, int, void*) { return fcntl(socket, F_SETFD, FD_CLOEXEC) == 0 ? 0 : -1; },
        nullptr);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, &name_lookup_t::found, this);
  }
  ~name_lookup_t() {
    if (channel_) ares_destroy(channel_);  // ends a running lookup: `found` runs once more
  }
  name_lookup_t(const name_lookup_t&) = delete;
  name_lookup_t& operator=(const name_lookup_t&) = delete;

  // Waits for the resolver's sockets until the lookup ends or `until`; true when it ended.
  bool wait(clock::time_point until) {
    while (!done_) {
      const auto now = clock::now();
      if (now >= until) return false;
      ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
      const int wanted = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> polled;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        const short events = static_cast<short>((ARES_GETSOCK_READABLE(wanted, i) ? POLLIN : 0) |
                                                (ARES_GETSOCK_WRITABLE(wanted, i) ? POLLOUT : 0));
        if (events) polled.push_back({sockets[i], events, 0});
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
      timeval next;
      const timeval* resolver_wait = ares_timeout(channel_, &most, &next);
      const int timeout_ms = static_cast<int>(resolver_wait->tv_sec * 1000 + (resolver_wait->tv_usec + 999) / 1000);
      if (poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) return false;
      bool any = false;
      for (const pollfd& entry : polled) {
        if (!entry.revents) continue;
        any = true;
        const bool readable = entry.revents & (POLLIN | POLLERR | POLLHUP);
        ares_process_fd(channel_, readable ? entry.fd : ARES_SOCKET_BAD,
                        entry.revents & POLLOUT ? entry.fd : ARES_SOCKET_BAD);
      }
      if (!any) ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the resolver's own time-outs
    }
    return true;
  }

  // After `wait` returned true: the addresses in the resolver's order; empty when it has none.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // After `wait` returned true: whether the resolver gave up waiting for its DNS servers.
  bool timed_out() const { return timed_out_; }

 private:
  static void found(void* arg, int status, int, ares_addrinfo* result) {
    auto* lookup = static_cast<name_lookup_t*>(arg);
    lookup->done_ = true;
    lookup->timed_out_ = status == ARES_ETIMEOUT;
    if (status != ARES_SUCCESS || !result) return;
    for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
      char text[NI_MAXHOST];
      if (getnameinfo(node->ai_addr, node->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
          std::find(lookup->addresses_.begin(), lookup->addresses_.end(), text) == lookup->addresses_.end()) {
        lookup->addresses_.emplace_back(text);
      }
    }
    ares_freeaddrinfo(result);
  }

  ares_channel channel_ = nullptr;
  bool done_ = false;
  bool timed_out_ = false;
  std::vector<std::string> addresses_;
};

bool is_numeric_host(const std::string& host) {
  const std::string bare = bare_host(host);
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

// Where to connect for `at`: the address it names, or the addresses of its name, or the failure
// that ended the wait for them.
struct destination_t {
  failure_t failure = failure_t::none;
  std::vector<std::string> addresses;
};

destination_t destination_of(const url_t& at, const watch_t& watch, const stop_t* stop) {
  destination_t destination;
  if (is_numeric_host(at.host)) {
    destination.addresses.push_back(bare_host(at.host));
    return destination;
  }
  // A stop is looked at as often as the watch looks at the socket.
  constexpr auto stop_poll = std::chrono::milliseconds(10);
  name_lookup_t lookup(at.host);
  while (!lookup.wait(std::min(watch.deadline(), clock::now() + stop_poll))) {
    if (clock::now() >= watch.deadline()) {
      destination.failure = failure_t::timeout;
      return destination;
    }
    if (stop && stop->requested()) {
      destination.failure = failure_t::stopped;
      return destination;
    }
  }
  destination.addresses = lookup.addresses();
  if (destination.addresses.empty()) destination.failure = lookup.timed_out() ? failure_t::timeout : failure_t::connect;
  return destination;
}

// A non-blocking, close-on-exec socket connecting to `address`:`port`; -1 when the attempt failed
// at once.
int start_connect(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v6;
  } else {
    return -1;
  }
  const int socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&storage), size) == 0 || errno == EINPROGRESS) return socket;
  close(socket);
  return -1;
}

// Connects to one of `addresses`, trying them in order: the next attempt begins when the last
// one fails, or connect_attempt_delay after it began while it is still pending; each attempt
// gives up after `attempt_timeout`. The first connection made is returned (blocking again), the
// other attempts are closed; -1 when every attempt failed or the watch fired.
int connect_first(const std::vector<std::string>& addresses, int port, std::chrono::milliseconds attempt_timeout,
                  const watch_t& watch) {
  struct attempt_t {
    int socket;
    clock::time_point gives_up;
  };
  std::vector<attempt_t> pending;
  std::size_t next = 0;
  auto next_start = clock::now();
  int connected = -1;
  // The watch is looked at this often while attempts are pending.
  constexpr auto watch_poll = std::chrono::milliseconds(10);
  while (connected < 0 && watch.fired() == watch_t::fired_t::no) {
    auto now = clock::now();
    std::erase_if(pending, [&](const attempt_t& attempt) {
      if (attempt.gives_up > now) return false;
      close(attempt.socket);
      return true;
    });
    if (next < addresses.size() && (pending.empty() || now >= next_start)) {
      const int socket = start_connect(addresses[next++], port);
      if (socket >= 0) pending.push_back({socket, now + attempt_timeout});
      next_start = socket >= 0 ? now + connect_attempt_delay : now;  // a failure makes way at once
      continue;
    }
    if (pending.empty()) break;
    auto wake = now + watch_poll;
    if (next < addresses.size()) wake = std::min(wake, next_start);
    for (const attempt_t& attempt : pending) wake = std::min(wake, attempt.gives_up);
    std::vector<pollfd> polled;
    for (const attempt_t& attempt : pending) polled.push_back({attempt.socket, POLLOUT, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    if (poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) <= 0) continue;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (!polled[i].revents) continue;
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(polled[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        connected = polled[i].fd;
        break;
      }
      next_start = clock::now();  // a failed attempt makes way for the next at once
    }
    std::erase_if(pending, [&](const attempt_t& attempt) {
      const auto found = std::find_if(polled.begin(), polled.end(),
                                      [&](const pollfd& entry) { return entry.fd == attempt.socket; });
      if (attempt.socket == connected || !found->revents) return attempt.socket == connected;
      close(attempt.socket);
      return true;
    });
  }
  for (const attempt_t& attempt : pending) close(attempt.socket);
  if (connected >= 0) fcntl(connected, F_SETFL, fcntl(connected, F_GETFL) & ~O_NONBLOCK);
  return connected;
}

// A client of the library whose connection is made by connect_first, to the addresses given,
// with the name kept in Host and in the TLS server name and check. `head_refused` is set when an
// answer's head has a line longer than a call reads.
template <class library_client_t>
class client_t : public library_client_t {
 public:
  client_t(const url_t& at, const std::vector<std::string>& addresses, std::chrono::milliseconds attempt_timeout,
           watch_t& watch, bool& head_refused)
      : library_client_t(bare_host(at.host), at.port),
        addresses_(addresses),
        port_(at.port),
        attempt_timeout_(attempt_timeout),
        watch_(watch),
        head_refused_(head_refused) {}

  // When the last connection was made.
  clock::time_point connected_at() const { return connected_at_; }

 protected:
  bool create_and_connect_socket(typename library_client_t::Socket& socket, httplib::Error& error) override {
    if (!this->is_valid()) return false;  // a TLS client without its context
    const int connected = connect_first(addresses_, port_, attempt_timeout_, watch_);
    if (connected < 0) {
      error = httplib::Error::Connection;
      return false;
    }
    connected_at_ = clock::now();
    watch_.watch_socket(connected);
    socket.sock = connected;
    return true;
  }

 private:
  // Each exchange reads its answer through a head_bounded_stream_t, over the library's own plain
  // stream or, on a TLS connection, a tls_stream_t (the library's TLS stream has no entry of its own).
  bool process_socket(const typename library_client_t::Socket& socket,
                      std::function<bool(httplib::Stream&)> callback) override {
    const auto bounded = [&](httplib::Stream& stream) {
      head_bounded_stream_t head(stream, max_status_line, max_head_line);
      const bool done = callback(head);
      if (head.refused()) head_refused_ = true;
      return done;
    };
    if (socket.ssl) {
      tls_stream_t stream(socket.ssl, socket.sock,
                          {this->read_timeout_sec_, this->read_timeout_usec_, this->write_timeout_sec_,
                           this->write_timeout_usec_});
      return bounded(stream);
    }
    return httplib::detail::process_client_socket(socket.sock, this->read_timeout_sec_, this->read_timeout_usec_,
                                                  this->write_timeout_sec_, this->write_timeout_usec_, bounded);
  }

  const std::vector<std::string> addresses_;
  const int port_;
  const std::chrono::milliseconds attempt_timeout_;
  watch_t& watch_;
  bool& head_refused_;
  clock::time_point connected_at_;
};

// One request of the exchange: its answer, or where a followed redirect leads.
struct hop_t {
  answer_t answer;
  std::optional<url_t> next;
};

// `own_headers`: the request's headers go along (the hop is on the first URL's origin).
hop_t send_hop_to(const request_t& request, const url_t& at, const std::vector<std::string>& addresses,
                  bool see_other, bool own_headers, const limits_t& limits, watch_t& watch, bool last_hop) {
  hop_t hop;
  const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(watch.deadline() - clock::now());
  if (remaining.count() <= 0) {
    hop.answer.failure = failure_t::timeout;
    return hop;
  }
  // Made from host and port: the library's parse of "scheme://host" takes no IPv6 address with a letter.
  std::unique_ptr<httplib::ClientImpl> made;
  bool head_refused = false;
  client_t<httplib::SSLClient>* tls = nullptr;
  if (at.scheme == "https") {
    auto tls_client =
        std::make_unique<client_t<httplib::SSLClient>>(at, addresses, limits.connect_timeout, watch, head_refused);
    tls = tls_client.get();
    if (request.prepare_tls) request.prepare_tls(*tls, at.host);
    made = std::move(tls_client);
  } else {
    made = std::make_unique<client_t<httplib::ClientImpl>>(at, addresses, limits.connect_timeout, watch, head_refused);
  }
  httplib::ClientImpl& client = *made;
  client.set_follow_location(false);
  // The TLS handshake's time-out.
  const auto connection_timeout = std::min<std::chrono::microseconds>(limits.connect_timeout, remaining);
  client.set_connection_timeout(connection_timeout);
  // The watch alone ends reading and writing, at the deadline: the library's per-read time-out
  // (whole milliseconds) could end a call a little before it, as a dropped connection.
  client.set_read_timeout(remaining + std::chrono::seconds(1));
  client.set_write_timeout(remaining + std::chrono::seconds(1));

  httplib::Request sent;
  sent.method = see_other ? "GET" : request.method;
  sent.path = at.target;
  if (!see_other) {
    if (own_headers) sent.headers = request.headers;
    sent.body = request.body;
    if (!request.content_type.empty()) sent.set_header("Content-Type", request.content_type);
  }
  std::size_t received = 0;
  bool oversized = false;
  sent.response_handler = [&](const httplib::Response& head) {
    if (is_redirect(head.status) && !last_hop) {
      hop.next = redirect_target(at, head.get_header_value("Location"), request.redirects);
    }
    return hop.next || !request.on_head || request.on_head(head);
  };
  sent.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    received += size;
    if (received > limits.max_body) {
      oversized = true;
      return false;
    }
    if (hop.next) return true;
    if (request.on_body) return request.on_body(data, size);
    hop.answer.body.append(data, size);
    return true;
  };
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (client.send(sent, response, error)) {
    hop.answer.status = response.status;
    return hop;
  }
  const watch_t::fired_t fired = watch.fired();
  if (head_refused) {
    hop.answer.failure = failure_t::malformed;
  } else if (oversized || fired == watch_t::fired_t::size) {
    hop.answer.failure = failure_t::size;
  } else if (fired == watch_t::fired_t::stop) {
    hop.answer.failure = failure_t::stopped;
  } else if (fired == watch_t::fired_t::stall) {
    hop.answer.failure = failure_t::stalled;
  } else if (fired == watch_t::fired_t::deadline || clock::now() >= watch.deadline()) {
    hop.answer.failure = failure_t::timeout;
  } else if (error == httplib::Error::SSLConnection && tls->get_openssl_verify_result() == X509_V_OK &&
             clock::now() - tls->connected_at() >= connection_timeout) {
    // The handshake waited out the connection time-out, which the library sets on it.
    hop.answer.failure = failure_t::timeout;
  } else {
    hop.answer.failure = failure_of(error, tls);
  }
  hop.next.reset();
  return hop;
}

hop_t send_hop(const request_t& request, const url_t& at, bool see_other, bool own_headers, const limits_t& limits,
               watch_t& watch, bool last_hop, const stop_t* stop) {
  // The last hop's connection is let go: the lookup and connect of this one are no stall of it.
  watch.watch_socket(-1);
  const destination_t destination = destination_of(at, watch, stop);
  if (destination.failure != failure_t::none) {
    hop_t failed;
    failed.answer.failure = destination.failure;
    return failed;
  }
  return send_hop_to(request, at, destination.addresses, see_other, own_headers, limits, watch, last_hop);
}

}  // namespace

std::optional<url_t> parse_url(const std::string& text) {
  if (text.size() > max_url_length) return std::nullopt;
  const std::optional<url_parts_t> parts = split_url(text);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->userinfo || parts->host.empty() ||
      parts->port == 0)
    return std::nullopt;
  url_t url;
  url.scheme = parts->scheme;
  url.host = parts->host.find(':') == std::string::npos ? lower(parts->host) : url_host("[" + parts->host + "]");
  url.port = parts->port > 0 ? parts->port : (url.scheme == "https" ? 443 : 80);
  url.target = parts->path.empty() ? "/" : parts->path;
  if (!parts->query.empty()) url.target += "?" + parts->query;
  return url;
}

std::string url_host(const std::string& host) {
  const std::string bare = bare_host(host);
  in6_addr address;
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, bare.c_str(), &address) != 1 || !inet_ntop(AF_INET6, &address, text, sizeof text)) return host;
  std::string bracketed = "[";
  bracketed.append(text).push_back(']');
  return bracketed;
}

std::string cause_of(const answer_t& answer) {
  switch (answer.failure) {
    case failure_t::none:
      return "status " + std::to_string(answer.status);
    case failure_t::bad_url:
      return "bad address";
    case failure_t::too_long:
      return "address too long";
    case failure_t::connect:
      return "connect";
    case failure_t::timeout:
      return "time-out";
    case failure_t::stalled:
      return "stalled";
    case failure_t::tls:
      return "TLS";
    case failure_t::tls_verification:
      return "TLS verification";
    case failure_t::dropped:
      return "connection dropped";
    case failure_t::size:
      return "size";
    case failure_t::stopped:
      return "stopped";
    case failure_t::canceled:
      return "canceled";
    case failure_t::no_thread:
      return "no thread";
    case failure_t::malformed:
      return "malformed answer";
  }
  return "unknown";
}

void log_cause(const logger::log_callback_t& log, logger::level_t level, const request_t& request,
               const std::string& cause) {
  logger::log_format(log, level, "%s %s: %s.", request.method, logger::one_line(logger::clipped(request.url)), cause);
}

namespace {

answer_t failed(failure_t failure) {
  answer_t answer;
  answer.failure = failure;
  return answer;
}

}  // namespace

answer_t exchange(const request_t& request, const limits_t& limits, stop_t* stop) {
  if (request.url.size() > max_url_length) return failed(failure_t::too_long);
  auto at = parse_url(request.url);
  if (!at) return failed(failure_t::bad_url);
  if (stop && stop->requested()) return failed(failure_t::stopped);
  stop_t own_stop;
  // Room for the head and a chunked body's framing besides the body.
  const std::uint64_t max_received = 2 * std::uint64_t{limits.max_body} + (1 << 20);
  std::optional<watch_t> watch;
  try {
    watch.emplace(stop ? *stop : own_stop, clock::now() + limits.deadline, max_received, limits.stall_timeout);
  } catch (const std::system_error&) {
    return failed(failure_t::no_thread);
  }
  const url_t first = *at;
  bool see_other = false;  // after a 303 the next request is a plain GET, as browsers do
  for (int hops = 0;; ++hops) {
    hop_t hop = send_hop(request, *at, see_other, same_origin(first, *at), limits, *watch, hops == max_redirects, stop);
    if (!hop.next) return std::move(hop.answer);
    see_other = see_other || hop.answer.status == 303;
    at = std::move(hop.next);
  }
}

}  // namespace zorvik::outbound

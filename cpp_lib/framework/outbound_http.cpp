#include "cpp_lib/framework/outbound_http.h"

#include "cpp_lib/framework/masked.h"
#include "cpp_lib/framework/socket_bytes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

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
// than the body limit allows (a head without end) or a stop is requested: a shutdown of the
// socket wakes any wait on it (connect, TLS handshake, read, write). It holds a duplicate of each
// socket, so the number it shuts down is never one the client closed and the system reused.
class watch_t {
 public:
  enum class fired_t { no, deadline, size, stop };

  watch_t(stop_t& stop, std::chrono::steady_clock::time_point deadline, std::uint64_t max_received)
      : stop_(stop), deadline_(deadline), max_received_(max_received), thread_([this] { run(); }) {}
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

  // Called with each socket the exchange opens, before it connects.
  void watch_socket(int socket) {
    std::lock_guard lock(stop_.mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = socket >= 0 ? fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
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
      if (socket_ >= 0 && sys_util::tcp_bytes_received(socket_) > max_received_) return fire(fired_t::size);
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
  bool done_ = false;  // guarded by stop_.mutex_, as are the two below
  fired_t fired_ = fired_t::no;
  int socket_ = -1;
  std::thread thread_;
};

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

failure_t failure_of(httplib::Error error, const httplib::Client& client) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::BindIPAddress:
      return failure_t::connect;
    case httplib::Error::SSLServerVerification:
      return failure_t::tls_verification;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
      return client.get_openssl_verify_result() != X509_V_OK ? failure_t::tls_verification : failure_t::tls;
    case httplib::Error::Canceled:
      return failure_t::canceled;
    default:
      return failure_t::dropped;
  }
}

// Host-name lookups run on a thread of their own, so that a call waits for one no longer than
// its deadline; a lookup still running then ends alone, with the system resolver's own time-outs.
// Calls asking for a name while its lookup runs share that lookup: a flood of calls to one
// stalled name starts one thread, and no more than `most_running` names are looked up at once.
class name_lookups_t {
 public:
  struct lookup_t {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::vector<std::string> addresses;  // numeric; empty when the name has none
  };

  static name_lookups_t& instance() {
    // Never destroyed: a lookup thread may outlive every call, and the process's statics.
    static auto* lookups = new name_lookups_t;
    return *lookups;
  }

  // The running lookup of `host`, or a new one; nothing when too many run.
  std::shared_ptr<lookup_t> lookup(const std::string& host) {
    std::lock_guard lock(mutex_);
    if (auto found = running_.find(host); found != running_.end()) return found->second;
    if (running_.size() >= most_running) return nullptr;
    auto started = std::make_shared<lookup_t>();
    std::thread(&name_lookups_t::run, this, host, started).detach();
    running_.emplace(host, started);
    return started;
  }

 private:
  static constexpr std::size_t most_running = 32;

  void run(const std::string& host, const std::shared_ptr<lookup_t>& lookup) {
    std::vector<std::string> addresses = resolve(host);
    {
      std::lock_guard lock(mutex_);
      running_.erase(host);
    }
    {
      std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
      lookup->done = true;
    }
    lookup->done_changed.notify_all();
  }

  // The addresses the library itself would try, in the resolver's order.
  static std::vector<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
      char text[NI_MAXHOST];
      if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
          std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.emplace_back(text);
      }
    }
    freeaddrinfo(found);
    return addresses;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<lookup_t>> running_;
};

bool is_numeric_host(const std::string& host) {
  const std::string bare = host.size() > 1 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

// Where to connect for `at`: nothing for an address (the library takes it as it is), else the
// addresses of its name, or the failure that ended the wait for them.
struct destination_t {
  failure_t failure = failure_t::none;
  std::vector<std::string> addresses;
};

destination_t destination_of(const url_t& at, const watch_t& watch, const stop_t* stop) {
  destination_t destination;
  if (is_numeric_host(at.host)) return destination;
  const auto lookup = name_lookups_t::instance().lookup(at.host);
  if (!lookup) {
    destination.failure = failure_t::connect;
    return destination;
  }
  // A stop is looked at as often as the watch looks at the socket.
  constexpr auto stop_poll = std::chrono::milliseconds(10);
  std::unique_lock lock(lookup->mutex);
  while (!lookup->done) {
    const auto now = clock::now();
    if (now >= watch.deadline()) {
      destination.failure = failure_t::timeout;
      return destination;
    }
    if (stop && stop->requested()) {
      destination.failure = failure_t::stopped;
      return destination;
    }
    lookup->done_changed.wait_until(lock, std::min(watch.deadline(), now + stop_poll));
  }
  destination.addresses = lookup->addresses;
  if (destination.addresses.empty()) destination.failure = failure_t::connect;
  return destination;
}

// One request of the exchange: its answer, or where a followed redirect leads.
struct hop_t {
  answer_t answer;
  std::optional<url_t> next;
};

// One attempt of a hop; `address`, when given, is where `at`'s host name is reached.
hop_t send_hop_to(const request_t& request, const url_t& at, const std::string* address, bool see_other,
                  const limits_t& limits, watch_t& watch, bool last_hop) {
  hop_t hop;
  const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(watch.deadline() - clock::now());
  if (remaining.count() <= 0) {
    hop.answer.failure = failure_t::timeout;
    return hop;
  }
  httplib::Client client(at.scheme + "://" + at.host + ":" + std::to_string(at.port));
  // The name stays in Host and in the TLS server name and check; no lookup happens in the library.
  if (address) client.set_hostname_addr_map({{at.host, *address}});
  if (request.prepare_client) request.prepare_client(client, at.host);
  client.set_follow_location(false);
  client.set_connection_timeout(std::min<std::chrono::microseconds>(limits.connect_timeout, remaining));
  // The watch alone ends reading and writing, at the deadline: the library's per-read time-out
  // (whole milliseconds) could end a call a little before it, as a dropped connection.
  client.set_read_timeout(remaining + std::chrono::seconds(1));
  client.set_write_timeout(remaining + std::chrono::seconds(1));
  client.set_socket_options([&watch](socket_t socket) {
    // The library makes its sockets without close-on-exec.
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    watch.watch_socket(socket);
  });

  httplib::Request sent;
  sent.method = see_other ? "GET" : request.method;
  sent.path = at.target;
  if (!see_other) {
    sent.headers = request.headers;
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
  if (oversized || watch.fired() == watch_t::fired_t::size) {
    hop.answer.failure = failure_t::size;
  } else if (watch.fired() == watch_t::fired_t::stop) {
    hop.answer.failure = failure_t::stopped;
  } else if (watch.fired() == watch_t::fired_t::deadline || clock::now() >= watch.deadline()) {
    hop.answer.failure = failure_t::timeout;
  } else {
    hop.answer.failure = failure_of(error, client);
  }
  hop.next.reset();
  return hop;
}

// A host name's addresses are tried in turn while none can be connected to.
hop_t send_hop(const request_t& request, const url_t& at, bool see_other, const limits_t& limits, watch_t& watch,
               bool last_hop, const stop_t* stop) {
  const destination_t destination = destination_of(at, watch, stop);
  if (destination.failure != failure_t::none) {
    hop_t failed;
    failed.answer.failure = destination.failure;
    return failed;
  }
  if (destination.addresses.empty()) return send_hop_to(request, at, nullptr, see_other, limits, watch, last_hop);
  hop_t hop;
  for (const std::string& address : destination.addresses) {
    hop = send_hop_to(request, at, &address, see_other, limits, watch, last_hop);
    if (hop.answer.failure != failure_t::connect) break;
  }
  return hop;
}

}  // namespace

std::optional<url_t> parse_url(const std::string& text) {
  static const std::regex pattern(
      R"(^([A-Za-z]+)://(\[[0-9A-Fa-f:.]+\]|[^:/?#\[\]@]+)(?::([0-9]{1,5}))?([/?][^#]*)?(#.*)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  url_t url{lower(m[1]), lower(m[2]), 0, m[4]};
  if (url.scheme != "https" && url.scheme != "http") return std::nullopt;
  url.port = m[3].matched ? std::stoi(m[3]) : (url.scheme == "https" ? 443 : 80);
  if (url.port <= 0 || url.port > 65535) return std::nullopt;
  if (url.target.empty() || url.target[0] != '/') url.target = "/" + url.target;
  return url;
}

std::string cause_of(const answer_t& answer) {
  switch (answer.failure) {
    case failure_t::none:
      return "status " + std::to_string(answer.status);
    case failure_t::bad_url:
      return "bad address";
    case failure_t::connect:
      return "connect";
    case failure_t::timeout:
      return "time-out";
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
  }
  return "unknown";
}

void log_cause(const logger::log_callback_t& log, logger::level_t level, const request_t& request,
               const std::string& cause) {
  logger::log_format(log, level, "%s %s: %s.", request.method, logger::one_line(request.url), cause);
}

namespace {

answer_t failed(failure_t failure) {
  answer_t answer;
  answer.failure = failure;
  return answer;
}

}  // namespace

answer_t exchange(const request_t& request, const limits_t& limits, stop_t* stop) {
  auto at = parse_url(request.url);
  if (!at) return failed(failure_t::bad_url);
  if (stop && stop->requested()) return failed(failure_t::stopped);
  stop_t own_stop;
  // Room for the head and a chunked body's framing besides the body.
  const std::uint64_t max_received = 2 * std::uint64_t{limits.max_body} + (1 << 20);
  watch_t watch(stop ? *stop : own_stop, clock::now() + limits.deadline, max_received);
  bool see_other = false;  // after a 303 the next request is a plain GET, as browsers do
  for (int hops = 0;; ++hops) {
    hop_t hop = send_hop(request, *at, see_other, limits, watch, hops == max_redirects, stop);
    if (!hop.next) return std::move(hop.answer);
    see_other = see_other || hop.answer.status == 303;
    at = std::move(hop.next);
  }
}

}  // namespace zorvik::outbound

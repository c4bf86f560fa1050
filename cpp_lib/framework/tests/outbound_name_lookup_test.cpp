// Outbound calls to servers named by host name or IPv6 address, in a network and mount namespace
// of the test's own: its /etc/hosts names "cafe.test", and its resolver is a DNS server on
// 127.0.0.1 that the test drives (silent, truncating its answers and stalling over TCP, answering).
#include "cpp_lib/framework/outbound_http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/hostile_server.h"
#include "tests/support/isolation.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::hostile_t;
using zorvik::outbound::failure_t;

constexpr std::size_t body_limit = 64 * 1024;

// A DNS server on 127.0.0.1:53, over UDP and TCP.
class fake_dns {
 public:
  enum class mode_t {
    silent,            // reads queries, never answers
    truncate_stalled,  // answers UDP queries as truncated; takes TCP connections and never answers
    answer,            // answers A queries over UDP with 127.0.0.1, others with no address
  };

  fake_dns() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    bound_ = bind(udp_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             bind(tcp_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(tcp_, 64) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~fake_dns() {
    stopping_ = true;
    shutdown(udp_, SHUT_RDWR);
    shutdown(tcp_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (const int held : held_) close(held);
    close(udp_);
    close(tcp_);
  }
  bool bound() const { return bound_; }
  void set_mode(mode_t mode) { mode_ = mode; }
  int tcp_connections() const { return tcp_connections_; }
  // The UDP queries for `name` so far.
  int queries_for(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(asked_.begin(), asked_.end(), name));
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd polled[] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (poll(polled, 2, 50) <= 0) continue;
      if (polled[1].revents & POLLIN) {
        const int connection = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          held_.push_back(connection);  // read by no one, answered never
          ++tcp_connections_;
        }
      }
      if (!(polled[0].revents & POLLIN)) continue;
      unsigned char query_bytes[512];
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t size =
          recvfrom(udp_, query_bytes, sizeof query_bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (size < 12) continue;
      const std::string query(reinterpret_cast<const char*>(query_bytes), static_cast<std::size_t>(size));
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(question_name(query));
      }
      if (mode_ == mode_t::silent) continue;
      const std::string reply = reply_to(query);
      sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
    }
  }

  // The name a query asks for, its labels joined by dots.
  static std::string question_name(const std::string& query) {
    std::string name;
    for (std::size_t at = 12; at < query.size() && query[at] != 0; at += 1 + static_cast<unsigned char>(query[at])) {
      if (!name.empty()) name += '.';
      name += query.substr(at + 1, static_cast<unsigned char>(query[at]));
    }
    return name;
  }

  // The query's head and question, answered as the mode says.
  std::string reply_to(const std::string& query) const {
    std::size_t end = 12;
    while (end < query.size() && query[end] != 0) end += 1 + static_cast<unsigned char>(query[end]);
    end += 5;  // the root label, type and class
    if (end > query.size()) return {};
    const bool a_query = query[end - 4] == 0 && query[end - 3] == 1;
    const bool truncated = mode_ == mode_t::truncate_stalled;
    const bool with_address = !truncated && a_query;
    std::string reply = query.substr(0, end);
    reply[2] = static_cast<char>(0x81 | (truncated ? 0x02 : 0));  // an answer, recursion desired, truncated
    reply[3] = static_cast<char>(0x80);                           // recursion available, no error
    reply[6] = 0;
    reply[7] = with_address ? 1 : 0;
    reply.replace(8, 4, std::string(4, '\0'));
    if (with_address) reply += std::string("\xc0\x0c\0\x01\0\x01\0\0\0\0\0\x04\x7f\0\0\x01", 16);
    return reply;
  }

  int udp_ = -1;
  int tcp_ = -1;
  bool bound_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<mode_t> mode_{mode_t::silent};
  std::atomic<int> tcp_connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;  // guarded by mutex_
  std::vector<int> held_;  // of the serving thread
  std::thread thread_;
};

class outbound_name_lookup : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    using namespace test_support::isolate;
    if ((test_support::isolated() & (network | shared_memory)) != (network | shared_memory)) {
      GTEST_SKIP() << "needs a network and mounts of its own (root)";
    }
    ASSERT_TRUE(dns_.bound());
    replace_system_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    replace_system_file("hosts", "127.0.0.1 localhost\n::1 cafe.test\n127.0.0.1 cafe.test\n");
  }
  void TearDown() override {
    for (const char* replaced : {"/etc/resolv.conf", "/etc/hosts"}) umount2(replaced, MNT_DETACH);
  }

  void replace_system_file(const std::string& name, const std::string& text) {
    const auto path = app_dir.file(name);
    std::ofstream(path) << text;
    ASSERT_EQ(mount(path.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr), 0) << name;
  }

  static zorvik::outbound::request_t get(const std::string& url) {
    zorvik::outbound::request_t request;
    request.url = url;
    return request;
  }

  fake_dns dns_;
};

// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = tasks ? readdir(tasks) : nullptr) count += entry->d_name[0] != '.';
  if (tasks) closedir(tasks);
  return count;
}

// The name's first address refuses (nothing listens on ::1): the next one is tried.
TEST_F(outbound_name_lookup, a_name_is_reached_at_its_addresses_with_the_name_in_host) {
  test_support::hostile_server server(hostile_t::answer);
  server.answer(200, "ok");
  const auto answer = zorvik::outbound::exchange(get("http://cafe.test:" + std::to_string(server.port()) + "/ask"),
                                                 {test_support::scaled(5s), body_limit});
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.body, "ok");
  EXPECT_NE(server.last_request().find("Host: cafe.test:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos)
      << server.last_request();
}

// The certificate names "localhost": it is checked against the name asked for, not the address.
TEST_F(outbound_name_lookup, tls_checks_the_certificate_against_the_name) {
  const test_support::test_pki pki{app_dir.file("pki")};
  test_support::hostile_server server(hostile_t::answer, &pki);
  const std::string ca = pki.ca_cert().string();
  const struct {
    const char* host;
    failure_t failure;
  } cases[] = {{"localhost", failure_t::none}, {"cafe.test", failure_t::tls_verification}};
  for (const auto& c : cases) {
    auto request = get("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/ask");
    request.prepare_tls = [&](httplib::SSLClient& client, const std::string&) { client.set_ca_cert_path(ca.c_str()); };
    const auto answer = zorvik::outbound::exchange(request, {test_support::scaled(5s), body_limit});
    EXPECT_EQ(answer.failure, c.failure) << c.host << ": " << zorvik::outbound::cause_of(answer);
  }
}

// Many calls at once to a name the resolver never answers all end by their deadline; a stop
// ends a call waiting for the lookup at once.
TEST_F(outbound_name_lookup, a_lookup_that_never_ends_holds_no_call_past_its_deadline) {
  const auto deadline = test_support::scaled(1s);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<zorvik::outbound::answer_t>> calls;
  for (int i = 0; i < 20; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return zorvik::outbound::exchange(get("http://stalled.test/ask"), {deadline, body_limit});
    }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get().failure, failure_t::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, deadline + test_support::scaled(2s));

  zorvik::outbound::stop_t stop;
  auto stopped = std::async(std::launch::async, [&] {
    return zorvik::outbound::exchange(get("http://stalled.test/ask"), {std::chrono::hours(1), body_limit}, &stop);
  });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  stop.request();
  ASSERT_EQ(stopped.wait_for(test_support::scaled(2s)), std::future_status::ready);
  EXPECT_EQ(stopped.get().failure, failure_t::stopped);
}

// A lookup the resolver holds (a truncated answer, then a TCP query never answered) ends with its
// calls: they fail by their deadline, nothing of them stays behind, and once DNS answers again
// the next call for the name reaches the server.
TEST_F(outbound_name_lookup, a_held_lookup_ends_with_its_call_and_a_later_call_asks_afresh) {
  test_support::hostile_server server(hostile_t::answer);
  server.answer(200, "ok");
  const std::string url = "http://held.test:" + std::to_string(server.port()) + "/ask";
  const std::size_t threads_before = thread_count();
  dns_.set_mode(fake_dns::mode_t::truncate_stalled);
  const auto deadline = test_support::scaled(1s);
  std::vector<std::future<zorvik::outbound::answer_t>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return zorvik::outbound::exchange(get(url), {deadline, body_limit}); }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get().failure, failure_t::timeout);
  EXPECT_GT(dns_.tcp_connections(), 0) << "the resolver asked again over TCP";
  EXPECT_TRUE(test_support::wait_until([&] { return thread_count() <= threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";

  dns_.set_mode(fake_dns::mode_t::answer);
  const auto answer = zorvik::outbound::exchange(get(url), {test_support::scaled(5s), body_limit});
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.body, "ok");
}

// Gives the loopback device of the test's own network the IPv6 address `text`.
bool add_loopback_address(const char* text) {
  struct {
    in6_addr address;
    std::uint32_t prefix_length;
    int interface;
  } request{};  // the system's in6_ifreq
  request.prefix_length = 128;
  request.interface = static_cast<int>(if_nametoindex("lo"));
  const int control = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool added = control >= 0 && inet_pton(AF_INET6, text, &request.address) == 1 &&
                     ioctl(control, SIOCSIFADDR, &request) == 0;
  if (control >= 0) close(control);
  return added;
}

// An IPv6 address is reached as a URL or a configuration gives it (with a letter, in brackets or
// not), and named so in Host.
TEST_F(outbound_name_lookup, ipv6_addresses_are_reached) {
  ASSERT_TRUE(add_loopback_address("fd79::1"));
  for (const char* address : {"fd79::1", "::1"}) {
    // A new address takes a moment before it can be bound.
    std::unique_ptr<test_support::hostile_server> listening;
    ASSERT_TRUE(test_support::wait_until([&] {
      try {
        listening = std::make_unique<test_support::hostile_server>(hostile_t::answer, nullptr, 100ms, address);
      } catch (const std::runtime_error&) {
      }
      return listening != nullptr;
    })) << address;
    test_support::hostile_server& server = *listening;
    server.answer(200, "ok");
    for (const std::string& host : {std::string("[") + address + "]", std::string(address)}) {
      const auto answer = zorvik::outbound::exchange(
          get("http://" + zorvik::outbound::url_host(host) + ":" + std::to_string(server.port()) + "/ask"),
          {test_support::scaled(5s), body_limit});
      ASSERT_TRUE(answer) << host << ": " << zorvik::outbound::cause_of(answer);
      EXPECT_EQ(answer.body, "ok");
      EXPECT_NE(server.last_request().find("Host: [" + std::string(address) + "]:"), std::string::npos)
          << server.last_request();
    }
  }
}

// The resolver's own time-out and attempts (resolv.conf's options) end a lookup the DNS server
// never answers, well inside a long call's deadline, as a time-out: each query is asked
// `attempts` times.
TEST_F(outbound_name_lookup, a_silent_resolver_is_given_up_after_the_configured_attempts) {
  replace_system_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n");
  const auto answer = zorvik::outbound::exchange(get("http://silent.test/ask"), {test_support::scaled(20s), body_limit});
  EXPECT_EQ(answer.failure, failure_t::timeout) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(zorvik::outbound::cause_of(answer), "time-out");
  EXPECT_EQ(dns_.queries_for("silent.test"), 4) << "A and AAAA, twice each";
}

// A listener on `address`:`port` whose accept queue is full: the system drops further SYNs, so a
// connect to it stays pending, as to an address where no host answers.
class black_hole {
 public:
  black_hole(const std::string& address, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ready_ = bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 0) == 0 &&
             connect(filler_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  }
  ~black_hole() {
    close(filler_);
    close(listener_);
  }
  black_hole(const black_hole&) = delete;
  black_hole& operator=(const black_hole&) = delete;
  bool ready() const { return ready_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  bool ready_ = false;
};

// The sockets of this process still connecting.
int pending_connects() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (const dirent* entry = folder ? readdir(folder) : nullptr) {
    tcp_info info{};
    socklen_t size = sizeof info;
    count += getsockopt(std::atoi(entry->d_name), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
             info.tcpi_state == TCP_SYN_SENT;
  }
  if (folder) closedir(folder);
  return count;
}

// A hosts file naming "many.test" at `dead` addresses that never answer a connect on `port`, then
// at one that refuses, then at 127.0.0.2.
class name_with_dead_first_addresses {
 public:
  name_with_dead_first_addresses(int port, int dead) {
    for (int i = 1; i <= dead; ++i) {
      const std::string address = "127.0.1." + std::to_string(i);
      holes_.push_back(std::make_unique<black_hole>(address, port));
      ready_ = ready_ && holes_.back()->ready();
      hosts_ += address + " many.test\n";
    }
    hosts_ += "127.0.2.1 many.test\n127.0.0.2 many.test\n";  // nothing listens on the first
  }
  bool ready() const { return ready_; }
  const std::string& hosts() const { return hosts_; }

 private:
  std::vector<std::unique_ptr<black_hole>> holes_;
  std::string hosts_ = "127.0.0.1 localhost\n";
  bool ready_ = true;
};

// A name whose first addresses never answer (and one that refuses) is reached at its live
// address well within a deadline that waiting out each dead one in turn would not meet; the
// attempts left pending are closed.
TEST_F(outbound_name_lookup, dead_first_addresses_do_not_take_the_deadline) {
  test_support::hostile_server server(hostile_t::answer, nullptr, 100ms, "127.0.0.2");
  server.answer(200, "ok");
  const name_with_dead_first_addresses name(server.port(), 9);
  ASSERT_TRUE(name.ready());
  replace_system_file("hosts", name.hosts());
  // Waiting out the dead addresses' connect time-outs in turn would take 27 s of the 10.
  const auto answer = zorvik::outbound::exchange(get("http://many.test:" + std::to_string(server.port()) + "/ask"),
                                                 {test_support::scaled(10s), body_limit, test_support::scaled(3s)});
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.body, "ok");
  EXPECT_EQ(pending_connects(), 0);
}

// After a redirect, the time the next hop takes to reach its server is no stall: the stall
// time-out counts only while a connection is made, and the one that brought the redirect is let go.
TEST_F(outbound_name_lookup, a_redirects_next_hop_may_take_longer_than_the_stall_time_out_to_connect) {
  test_support::hostile_server server(hostile_t::answer, nullptr, 100ms, "127.0.0.2");
  server.answer(200, "ok");
  const auto stall = test_support::scaled(500ms);
  // Reaching the live address takes twice the stall time-out and more.
  const name_with_dead_first_addresses name(server.port(),
                                            static_cast<int>(2 * stall / zorvik::outbound::connect_attempt_delay) + 1);
  ASSERT_TRUE(name.ready());
  replace_system_file("hosts", name.hosts());
  httplib::Server redirecting;
  redirecting.Get("/ask", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://many.test:" + std::to_string(server.port()) + "/ask");
  });
  const int port = redirecting.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { redirecting.listen_after_bind(); });
  zorvik::outbound::limits_t limits{test_support::scaled(10s), body_limit, test_support::scaled(3s)};
  limits.stall_timeout = stall;
  auto request = get("http://127.0.0.1:" + std::to_string(port) + "/ask");
  request.redirects = zorvik::outbound::redirects_t::any_origin;
  const auto answer = zorvik::outbound::exchange(request, limits);
  redirecting.stop();
  serving.join();
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.body, "ok");
}

}  // namespace

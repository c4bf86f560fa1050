// Outbound calls to servers named by host name, in a mount namespace whose /etc/hosts names
// "cafe.test" and whose resolver is a DNS server on 127.0.0.1 that never answers.
#include "cpp_lib/framework/outbound_http.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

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

class outbound_name_lookup : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    using namespace test_support::isolate;
    if ((test_support::isolated() & (network | shared_memory)) != (network | shared_memory)) {
      GTEST_SKIP() << "needs a network and mounts of its own (root)";
    }
    // Reads queries and never answers them.
    silent_dns_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent_dns_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    replace_system_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    replace_system_file("hosts", "127.0.0.1 localhost\n::1 cafe.test\n127.0.0.1 cafe.test\n");
  }
  void TearDown() override {
    for (const char* replaced : {"/etc/resolv.conf", "/etc/hosts"}) umount2(replaced, MNT_DETACH);
    if (silent_dns_ >= 0) close(silent_dns_);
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

  int silent_dns_ = -1;
};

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
    request.prepare_client = [&](httplib::Client& client, const std::string&) { client.set_ca_cert_path(ca.c_str()); };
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

}  // namespace

/*
 * Drives zorvik::outbound::exchange against in-process servers that misbehave on purpose, local
 * httplib servers and a closed port. Each case checks that the call returns an answer_t whose
 * failure and cause_of text name what went wrong, within its deadline and a memory bound. Shared
 * helpers build one JSON POST that follows redirects anywhere, and short limits scaled by the test
 * time scale. Several cases run the call on a small stack to show that long head lines and URLs
 * cost no growing stack. Others fork and fail thread creation, or walk /proc/self/fd to inspect
 * the call's descriptors.
 */
#include "cpp_lib/framework/outbound_http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "cpp_lib/framework/masked.h"
#include "tests/support/captured_log.h"
#include "tests/support/failing_syscall.h"
#include "tests/support/hostile_server.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/peak_memory.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::hostile_t;
using zorvik::outbound::failure_t;

// Answers with a body of exactly this many bytes (65,536) are expected to succeed, as the 500 and
// flat-body cases show.
constexpr std::size_t body_limit = 64 * 1024;

// A scaled one-second deadline: short enough that hostile cases end quickly, long enough for
// well-behaved answers to arrive.
zorvik::outbound::limits_t short_limits() { return {test_support::scaled(1s), body_limit}; }

// Every hostile server gets the same request: a POST of "{}" to /ask. It follows redirects to any
// origin, so redirect loops keep being followed rather than stopping at an origin change.
zorvik::outbound::request_t post_to(const std::string& origin) {
  zorvik::outbound::request_t request;
  request.method = "POST";
  request.url = origin + "/ask";
  request.body = "{}";
  request.content_type = "application/json";
  request.redirects = zorvik::outbound::redirects_t::any_origin;
  return request;
}

// Fixture supplying app_dir, a per-test directory whose "pki" path the TLS cases hand to test_pki.
class outbound_http : public test_support::app_dir_test {};

// Every way a server can misbehave ends the call by its deadline with the cause, holding no more
// than the body limit.
TEST_F(outbound_http, ends_every_misbehaving_exchange_by_its_deadline_with_its_cause) {
  const test_support::test_pki pki{app_dir.file("pki")};
  const struct {
    const char* what;
    hostile_t behaviour;
    bool tls;
    bool trusted;
    failure_t failure;
  } cases[] = {
      {"silent", hostile_t::silent, false, true, failure_t::timeout},
      {"trickling head", hostile_t::trickle_head, false, true, failure_t::timeout},
      {"trickling body", hostile_t::trickle_body, false, true, failure_t::timeout},
      {"dropped", hostile_t::drop, false, true, failure_t::dropped},
      {"4 GiB", hostile_t::huge, false, true, failure_t::size},
      {"endless chunked", hostile_t::endless_chunked, false, true, failure_t::size},
      {"one huge chunk", hostile_t::huge_chunk, false, true, failure_t::size},
      {"redirect loop", hostile_t::redirect_loop, false, true, failure_t::timeout},
      {"TLS, trickling head", hostile_t::trickle_head, true, true, failure_t::timeout},
      {"TLS, endless chunked", hostile_t::endless_chunked, true, true, failure_t::size},
      {"TLS, untrusted certificate", hostile_t::answer, true, false, failure_t::tls_verification},
  };
  for (const auto& c : cases) {
    test_support::hostile_server server(c.behaviour, c.tls ? &pki : nullptr, 300ms);
    auto request = post_to(server.origin());
    // An empty CA path makes prepare_tls install nothing. The test CA is then untrusted, so the
    // case must fail as tls_verification rather than time out.
    const std::string ca = c.trusted ? pki.ca_cert().string() : "";
    request.prepare_tls = [&](httplib::SSLClient& client, const std::string&) {
      if (!ca.empty()) client.set_ca_cert_path(ca.c_str());
    };
    // The meter spans only the call. 32 << 20 is 32 MiB before memory_bound adjusts it, far below
    // what the 4 GiB case offers, so a body read past the limit would show here.
    const test_support::memory_peak_meter memory;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = zorvik::outbound::exchange(request, short_limits());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.failure, c.failure) << c.what << ": " << zorvik::outbound::cause_of(answer);
    EXPECT_FALSE(answer);
    // Two scaled seconds of slack cover teardown and scheduling. A call that waited on a trickling
    // server beyond its deadline would exceed this.
    EXPECT_LT(took, short_limits().deadline + test_support::scaled(2s)) << c.what;
    EXPECT_LT(memory.growth(), test_support::memory_bound(32u << 20)) << c.what;
  }
}

// A head without end, sent as fast as it is read, ends the call long before the deadline.
TEST(outbound_http_head, an_endless_head_is_cut_off_holding_little) {
  test_support::hostile_server flooding(hostile_t::header_flood);
  const test_support::memory_peak_meter memory;
  // The one-minute deadline is far off, so only a size check on the head can end this call; the
  // expected failure is therefore size, not timeout.
  const auto answer = zorvik::outbound::exchange(post_to(flooding.origin()), {std::chrono::minutes(1), body_limit});
  EXPECT_EQ(answer.failure, failure_t::size);
  EXPECT_LT(memory.growth(), test_support::memory_bound(32u << 20));
}

// An answer's head is read line by line on a thread with a small stack, over plain TCP and TLS:
// a status line or header line longer than the client reads (also a status line after an interim
// answer, and a line far longer than any buffer) fails the call as malformed; answers of every
// ordinary shape, with the longest lines read, come whole.
TEST_F(outbound_http, head_lines_longer_than_read_fail_the_call_as_malformed) {
  using zorvik::outbound::max_head_line;
  using zorvik::outbound::max_status_line;
  const test_support::test_pki pki{app_dir.file("pki")};
  const std::string rest = "Content-Length: 2\r\nConnection: close\r\n\r\nok";
  // Sized so the status line, CRLF included, is exactly max_status_line bytes; the second case
  // adds one 'r' to go one byte over.
  const std::string longest_reason(max_status_line - std::string("HTTP/1.1 200 \r\n").size(), 'r');
  // Likewise the X-Long line with its CRLF is exactly max_head_line bytes.
  const std::string longest_value(max_head_line - std::string("X-Long: \r\n").size(), 'v');
  const std::string flat_body(body_limit, 'b');
  struct case_t {
    std::string what;
    std::string text;
    failure_t failure;
    int status;
    std::string body;
  };
  // Both 100 Continue cases carrying a 1,000-character line expect malformed, so an interim answer
  // does not lift the status-line limit for what follows it.
  std::vector<case_t> cases = {
      {"longest status line", "HTTP/1.1 200 " + longest_reason + "\r\n" + rest, failure_t::none, 200, "ok"},
      {"status line one longer", "HTTP/1.1 200 " + longest_reason + "r\r\n" + rest, failure_t::malformed, 0, ""},
      {"longest header line", "HTTP/1.1 200 OK\r\nX-Long: " + longest_value + "\r\n" + rest, failure_t::none, 200, "ok"},
      {"header line one longer", "HTTP/1.1 200 OK\r\nX-Long: " + longest_value + "v\r\n" + rest, failure_t::malformed, 0, ""},
      {"status line of 1,000 after 100 Continue",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 " + std::string(1000, 'a') + "\r\n" + rest, failure_t::malformed, 0, ""},
      {"line of 1,000 read as the status line after 100 Continue",
       "HTTP/1.1 100 Continue\r\nX: y\r\n" + std::string(1000, 'a') + "\r\n" + rest, failure_t::malformed, 0, ""},
      {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n" + rest, failure_t::none, 201, "ok"},
      {"body without line ends",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(flat_body.size()) + "\r\n\r\n" + flat_body,
       failure_t::none, 200, flat_body},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       failure_t::none, 200, "hello world"},
  };
  // Lines of 10,000 and 1,000,000 characters, far past both limits, must fail as malformed rather
  // than be buffered whole.
  for (const std::size_t length : {std::size_t{10'000}, std::size_t{1'000'000}}) {
    const std::string run(length, 'a');
    const std::string size = std::to_string(length);
    cases.push_back({"status line of " + size, "HTTP/1.1 200 " + run + "\r\n" + rest, failure_t::malformed, 0, ""});
    cases.push_back({"header line of " + size, "HTTP/1.1 200 OK\r\nX-Long: " + run + "\r\n" + rest, failure_t::malformed, 0, ""});
  }
  // Each case is repeated over TLS with the test CA trusted, so only the head's content decides
  // the outcome.
  for (const bool tls : {false, true}) {
    for (const auto& c : cases) {
      test_support::hostile_server server(hostile_t::verbatim, tls ? &pki : nullptr);
      server.answer_verbatim(c.text);
      auto request = post_to(server.origin());
      request.prepare_tls = [&](httplib::SSLClient& client, const std::string&) {
        client.set_ca_cert_path(pki.ca_cert().c_str());
      };
      zorvik::outbound::answer_t answer;
      // A head whose lines were read with stack use growing with their length would overflow this
      // small stack instead of passing.
      test_support::run_on_small_stack([&] { answer = zorvik::outbound::exchange(request, short_limits()); });
      const std::string shown = (tls ? "TLS, " : "") + c.what;
      EXPECT_EQ(answer.failure, c.failure) << shown << ": " << zorvik::outbound::cause_of(answer);
      if (c.failure == failure_t::malformed) {
        EXPECT_EQ(zorvik::outbound::cause_of(answer), "malformed answer") << shown;
      }
      // A failed answer carries no status or body worth comparing.
      if (!answer) continue;
      EXPECT_EQ(answer.status, c.status) << shown;
      EXPECT_EQ(answer.body, c.body) << shown;
    }
  }
}

// A TLS server that never answers the handshake fails the call as a time-out, also when the
// connection time-out ends the handshake before the call's deadline.
TEST(outbound_http_tls, a_handshake_that_stalls_is_a_time_out) {
  test_support::hostile_server silent(hostile_t::silent);  // plain TCP: takes the connection, sends nothing
  auto request = post_to(silent.origin());
  // Turns "http" into "https", so the client starts a TLS handshake that the plain server never
  // answers. The 500 ms third limit ends the attempt well before the 3 s deadline, and this must
  // still be reported as timeout.
  request.url.replace(0, 4, "https");
  const auto answer = zorvik::outbound::exchange(request, {test_support::scaled(3s), body_limit, 500ms});
  EXPECT_EQ(answer.failure, failure_t::timeout) << zorvik::outbound::cause_of(answer);
}

// With a stall time-out, a connection that receives nothing for that long ends the call; one
// that keeps receiving, however slowly, runs to the deadline.
TEST(outbound_http_stall, a_call_ends_when_nothing_arrives_for_the_stall_time_out) {
  // The silent server gets a ten-minute deadline, so only the one-second stall time-out can end
  // its call, as stalled. The trickling servers deliver a byte every 100 ms, which keeps the stall
  // time-out from firing, so they run into their 3 s deadline.
  const struct {
    const char* what;
    hostile_t behaviour;
    std::chrono::milliseconds deadline;
    failure_t failure;
  } cases[] = {
      {"silent", hostile_t::silent, std::chrono::minutes(10), failure_t::stalled},
      {"head never ending, a byte each 100 ms", hostile_t::trickle_head, test_support::scaled(3s), failure_t::timeout},
      {"body never ending, a byte each 100 ms", hostile_t::trickle_body, test_support::scaled(3s), failure_t::timeout},
  };
  for (const auto& c : cases) {
    test_support::hostile_server server(c.behaviour);
    zorvik::outbound::limits_t limits{c.deadline, body_limit};
    limits.stall_timeout = test_support::scaled(1s);
    const auto answer = zorvik::outbound::exchange(post_to(server.origin()), limits);
    EXPECT_EQ(answer.failure, c.failure) << c.what << ": " << zorvik::outbound::cause_of(answer);
  }
}

// A call the system gives no thread fails alone, with its cause, and the process goes on.
TEST(outbound_http_threads, a_call_without_a_thread_fails_with_its_cause) {
  test_support::hostile_server server(hostile_t::answer);
  server.answer(200, "ok");
  // Thread creation is made to fail only in a forked child, so the test process keeps its threads.
  // The child reports by exit code: 2 if the syscalls could not be made to fail, 3 on a wrong
  // outcome, 0 on no_thread with cause "no thread".
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!test_support::make_syscall_fail(SYS_clone3, EAGAIN) || !test_support::make_syscall_fail(SYS_clone, EAGAIN)) {
      // _exit ends the child without running atexit handlers or flushing the stdio buffers copied
      // from the parent.
      _exit(2);
    }
    const auto answer = zorvik::outbound::exchange(post_to(server.origin()), short_limits());
    _exit(answer.failure == failure_t::no_thread && zorvik::outbound::cause_of(answer) == "no thread" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  // The failed call must have sent nothing, and a call from the parent afterwards still succeeds
  // against the same server.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(zorvik::outbound::exchange(post_to(server.origin()), short_limits()));
}

TEST(outbound_http_url_host, ipv6_addresses_are_bracketed_in_their_shortest_form) {
  const struct {
    const char* given;
    const char* host;
  } cases[] = {
      {"fd79::1", "[fd79::1]"},   {"[fd79::1]", "[fd79::1]"}, {"FD79:0:0::1", "[fd79::1]"},
      {"::1", "[::1]"},           {"127.0.0.1", "127.0.0.1"}, {"cafe.test", "cafe.test"},
      {"", ""},
  };
  // IPv6 literals, bracketed or not, come back bracketed, lower-cased and with zero groups
  // compressed: "FD79:0:0::1" becomes "[fd79::1]". IPv4 addresses, names and the empty string pass
  // through unchanged.
  for (const auto& c : cases) EXPECT_EQ(zorvik::outbound::url_host(c.given), c.host) << c.given;
}

TEST(outbound_http_refused, a_closed_port_is_a_connect_failure) {
  test_support::loopback_socket closed;  // bound, never listening
  const auto answer = zorvik::outbound::exchange(post_to("http://127.0.0.1:" + std::to_string(closed.port())),
                                                 short_limits());
  EXPECT_EQ(answer.failure, failure_t::connect);
  EXPECT_EQ(zorvik::outbound::cause_of(answer), "connect");
}

TEST(outbound_http_stop, a_stop_from_another_thread_ends_a_waiting_call_at_once) {
  test_support::hostile_server server(hostile_t::silent);
  zorvik::outbound::stop_t stop;
  auto call = std::async(std::launch::async, [&] {
    return zorvik::outbound::exchange(post_to(server.origin()), {std::chrono::hours(1), body_limit}, &stop);
  });
  // The call is known to be waiting only once the server has counted its request. Stopping earlier
  // would exercise the stopped-before-connect path instead.
  ASSERT_TRUE(test_support::wait_until([&] { return server.requests() == 1; }));
  stop.request();
  // With a one-hour deadline, only the stop can end the call within five scaled seconds.
  ASSERT_EQ(call.wait_for(test_support::scaled(5s)), std::future_status::ready);
  EXPECT_EQ(call.get().failure, failure_t::stopped);
  // A stopped flag fails later calls before they connect.
  EXPECT_EQ(zorvik::outbound::exchange(post_to(server.origin()), short_limits(), &stop).failure, failure_t::stopped);
  EXPECT_EQ(server.requests(), 1);
}

// The descriptors of this process connected to `port`.
std::vector<int> descriptors_connected_to(int port) {
  std::vector<int> found;
  // "." and ".." parse as 0 and fall to the fd > 2 check along with the standard descriptors. The
  // directory's own descriptor and other non-sockets fail getpeername, and only IPv4 peers are
  // matched.
  DIR* folder = opendir("/proc/self/fd");
  while (const dirent* entry = folder ? readdir(folder) : nullptr) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      found.push_back(fd);
    }
  }
  if (folder) closedir(folder);
  return found;
}

// A program started while a call runs inherits none of its descriptors: the call's socket and
// the watch's duplicate of it are close-on-exec.
TEST(outbound_http_descriptors, a_running_call_holds_only_close_on_exec_descriptors) {
  test_support::hostile_server server(hostile_t::silent);
  zorvik::outbound::stop_t stop;
  auto call = std::async(std::launch::async, [&] {
    return zorvik::outbound::exchange(post_to(server.origin()), {std::chrono::hours(1), body_limit}, &stop);
  });
  ASSERT_TRUE(test_support::wait_until([&] { return server.requests() == 1; }));
  // The server's accepted socket also lives in this process, but its peer is the client's port, so
  // only client-side descriptors are counted.
  const std::vector<int> held = descriptors_connected_to(server.port());
  EXPECT_EQ(held.size(), 2u);
  // A descriptor without FD_CLOEXEC would be inherited by any program exec'd while the call runs.
  for (const int fd : held) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  stop.request();
  EXPECT_EQ(call.get().failure, failure_t::stopped);
}

TEST(outbound_http_redirects, a_loop_faster_than_the_deadline_ends_after_the_most_hops_as_the_last_redirect) {
  test_support::hostile_server server(hostile_t::redirect_loop, nullptr, 1ms);
  const auto answer = zorvik::outbound::exchange(post_to(server.origin()), {test_support::scaled(30s), body_limit});
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.status, 302);
  // Requests are the first one plus each followed redirect, max_redirects + 1 in all. After that
  // the last 302 comes back as a successful answer, not a failure.
  EXPECT_EQ(server.requests(), zorvik::outbound::max_redirects + 1);
}

TEST(outbound_http_answers, a_whole_answer_comes_back_with_its_status_or_to_the_body_sink) {
  test_support::hostile_server server(hostile_t::answer);
  // A body of exactly body_limit is accepted. A 500 status still yields a true answer, whose
  // cause_of reads "status 500".
  server.answer(500, std::string(body_limit, 'x'));
  auto answer = zorvik::outbound::exchange(post_to(server.origin()), short_limits());
  ASSERT_TRUE(answer) << zorvik::outbound::cause_of(answer);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.size(), body_limit);
  EXPECT_EQ(zorvik::outbound::cause_of(answer), "status 500");
  // The JSON body must follow the blank line that ends the request head.
  EXPECT_NE(server.last_request().find("\r\n\r\n{}"), std::string::npos);

  std::string streamed;
  auto request = post_to(server.origin());
  // With on_body set, the body reaches the sink and answer.body stays empty.
  request.on_body = [&](const char* data, std::size_t size) {
    streamed.append(data, size);
    return true;
  };
  answer = zorvik::outbound::exchange(request, short_limits());
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(streamed, std::string(body_limit, 'x'));
}

// A URL is split without a stack that grows with it: the longest one taken, and one far longer,
// cost a thread with a small stack nothing.
TEST(outbound_http_urls, urls_are_split_without_a_stack_that_grows_with_them) {
  using zorvik::outbound::max_url_length;
  // Sized so the whole URL is exactly max_url_length characters; one more 'a' is refused.
  const std::string longest_path(max_url_length - std::string("http://h/").size(), 'a');
  // Scheme and host are lower-cased and the fragment is dropped. An empty path, or one starting
  // with "?", gets "/", and an empty port means 80. Ports 0, 65536 and non-digits are refused, as
  // are user info, an embedded NUL (the 17-character string) and malformed brackets.
  const struct {
    std::string text;
    std::optional<zorvik::outbound::url_t> url;
  } cases[] = {
      {"http://Cafe.Test/a?b=C#frag", {{"http", "cafe.test", 80, "/a?b=C"}}},
      {"HTTPS://h:8443", {{"https", "h", 8443, "/"}}},
      {"http://h?x=1", {{"http", "h", 80, "/?x=1"}}},
      {"http://h#top", {{"http", "h", 80, "/"}}},
      {"http://[FD79:0::1]:81/p", {{"http", "[fd79::1]", 81, "/p"}}},
      {"http://10.0.0.2:65535/", {{"http", "10.0.0.2", 65535, "/"}}},
      {"http://h/" + longest_path, {{"http", "h", 80, "/" + longest_path}}},
      {"http://h/" + longest_path + "a", std::nullopt},
      {"http://h/" + std::string(200'000, 'a') + "/x.zip", std::nullopt},
      {"http://" + std::string(200'000, 'h') + "/", std::nullopt},
      {"ftp://h/", std::nullopt},
      {"://h/", std::nullopt},
      {"h/x", std::nullopt},
      {"http://", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://h:/", {{"http", "h", 80, "/"}}},
      {"http://h:0/", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"http://h:8x/", std::nullopt},
      {"http://user@h/", std::nullopt},
      {std::string("http://h/a\0@evil/", 17), std::nullopt},
      {"http://[]/", std::nullopt},
      {"http://[fd79::zz]/", std::nullopt},
      {"http://[fd79::1/", std::nullopt},
  };
  // An ASSERT failure inside the lambda returns from it, which skips the remaining rows.
  test_support::run_on_small_stack([&] {
    for (const auto& c : cases) {
      const auto url = zorvik::outbound::parse_url(c.text);
      // Only the first 40 characters label a failure, so the 200,000-character rows stay readable.
      const std::string shown = c.text.substr(0, 40);
      ASSERT_EQ(url.has_value(), c.url.has_value()) << shown;
      if (!url) continue;
      EXPECT_EQ(url->scheme, c.url->scheme) << shown;
      EXPECT_EQ(url->host, c.url->host) << shown;
      EXPECT_EQ(url->port, c.url->port) << shown;
      EXPECT_EQ(url->target, c.url->target) << shown;
    }
  });
}

// An address over the length taken is refused before anything starts, and named so, clipped, in
// the log.
TEST(outbound_http_urls, a_call_to_an_address_too_long_is_refused_before_it_starts) {
  test_support::hostile_server server(hostile_t::answer);
  server.answer(200, "ok");
  // About 200,000 characters, far past max_url_length.
  auto request = post_to(server.origin() + "/" + std::string(200'000, 'a') + "/x.zip");
  test_support::captured_log_t log;
  test_support::run_on_small_stack([&] {
    const auto answer = zorvik::outbound::exchange(request, short_limits());
    EXPECT_EQ(answer.failure, failure_t::too_long);
    EXPECT_EQ(zorvik::outbound::cause_of(answer), "address too long");
    // log_cause writes the method, address and cause as one line through the captured callback.
    zorvik::outbound::log_cause(log.callback(), logger::level_t::error, request, zorvik::outbound::cause_of(answer));
  });
  EXPECT_EQ(server.requests(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0].text;
  // Twice clip_size is a loose ceiling: the address is clipped to clip_size bytes, then followed
  // by a byte count and the cause. A whole 200,000-character address would far exceed it.
  EXPECT_LT(line.size(), 2 * logger::clip_size) << "a whole address in the log";
  EXPECT_TRUE(line.starts_with("POST " + server.origin() + "/aaa")) << line.substr(0, 80);
  EXPECT_TRUE(line.ends_with(": address too long.")) << line.substr(line.size() - 80);
}

// A server (or whoever answers at its address) redirecting to a long Location, up to the longest
// header line the library reads: it is followed on a thread with a small stack.
TEST(outbound_http_redirects, a_long_location_is_followed_on_a_small_stack) {
  test_support::hostile_server landing(hostile_t::answer);
  landing.answer(200, "landed");
  test_support::local_http_server redirecting;
  std::string location;
  // Answers GET /ask with a 302 to the current value of location, read per request, so each loop
  // round can change it.
  redirecting.server().Get("/ask", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", location);
  });
  const std::string base = landing.origin() + "/";
  // 8192 bytes of header line minus the 12 of "Location: " and CRLF leaves 8180 characters. The
  // loop tries 8150 and exactly 8180.
  const std::size_t longest_read = 8192 - std::string("Location: \r\n").size();
  for (const std::size_t length : {std::size_t{8150}, longest_read}) {
    // Pads the landing origin plus "/" with 'a' up to the wanted total length.
    location = base + std::string(length - base.size(), 'a');
    auto request = post_to(redirecting.origin());
    // GET so the request matches the redirecting server's Get route.
    request.method = "GET";
    zorvik::outbound::answer_t answer;
    test_support::run_on_small_stack(
        [&] { answer = zorvik::outbound::exchange(request, {test_support::scaled(5s), body_limit}); });
    ASSERT_TRUE(answer) << length << ": " << zorvik::outbound::cause_of(answer);
    EXPECT_EQ(answer.body, "landed") << length;
    EXPECT_NE(landing.last_request().find("GET /aaaa"), std::string::npos) << length;
  }
}

// The caller's own headers go only to the first URL's origin (scheme, host and port): a redirect
// elsewhere does not carry them.
TEST(outbound_http_redirects, the_callers_headers_go_only_to_the_first_origin) {
  test_support::hostile_server elsewhere(hostile_t::answer);
  elsewhere.answer(200, "elsewhere");
  test_support::local_http_server first;
  std::string seen_at_first;
  // Redirects to whatever the "to" parameter names, so one route covers relative, same-origin and
  // other-origin targets.
  first.server().Get("/ask", [&](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.get_param_value("to"));
  });
  first.server().Get("/landing", [&](const httplib::Request& request, httplib::Response& response) {
    seen_at_first = request.get_header_value("Ticket");
    response.set_content("first", "text/plain");
  });
  const struct {
    std::string to;
    std::string body;
  } cases[] = {{"/landing", "first"}, {first.origin() + "/landing", "first"}, {elsewhere.origin() + "/landing", "elsewhere"}};
  for (const auto& c : cases) {
    // Cleared so a value left by the previous case cannot make this one pass.
    seen_at_first.clear();
    zorvik::outbound::request_t request;
    // The target is query-encoded so its ':' and '/' survive as a single parameter value.
    request.url = first.origin() + "/ask?to=" + httplib::detail::encode_query_param(c.to);
    request.headers = {{"Ticket", "secret-ticket"}};
    request.redirects = zorvik::outbound::redirects_t::any_origin;
    const auto answer = zorvik::outbound::exchange(request, {test_support::scaled(5s), body_limit});
    ASSERT_TRUE(answer) << c.to << ": " << zorvik::outbound::cause_of(answer);
    ASSERT_EQ(answer.body, c.body) << c.to;
    if (c.body == "first") {
      EXPECT_EQ(seen_at_first, "secret-ticket") << c.to;
    } else {
      EXPECT_EQ(elsewhere.last_request().find("secret-ticket"), std::string::npos) << elsewhere.last_request();
    }
  }
}

}  // namespace

/*
 * Tests the cloud client against a local fake HTTPS cloud whose certificate comes from a test PKI
 * made under a temporary app directory. The fixture points the settings at that cloud with the
 * PKI's CA file, and post sends the JSON body "{}" with ticket T-1 to a path. Each test changes
 * one setting or canned answer, then checks both the result and what the cloud received. The cases
 * cover certificate checks, the https-only rule, redirect handling, deadlines and size limits
 * against a hostile server, and reading settings from config.ini.
 */
#include "app_shared/cloud_client.h"

#include <gtest/gtest.h>

#include "tests/support/fake_cloud.h"
#include "tests/support/hostile_server.h"
#include "tests/support/peak_memory.h"
#include "tests/support/time_scale.h"
#include "tests/support/temp_app_dir.h"

namespace {

using test_support::fake_cloud;

// What the cloud saw of the request that ended a redirect chain.
struct recorded_last {
  std::string path, method, ticket, body;
  // The defaulted comparison and the stream operator below let EXPECT_EQ compare a whole last
  // request and print it on a mismatch.
  bool operator==(const recorded_last&) const = default;
};
std::ostream& operator<<(std::ostream& out, const recorded_last& r) {
  return out << r.method << ' ' << r.path << " ticket=" << r.ticket << " body=" << r.body;
}

class cloud_client_test : public test_support::app_dir_test {
 protected:
  test_support::test_pki pki{app_dir.file("pki")};
  fake_cloud cloud{pki};
  zorvik::cloud_settings_t settings{cloud.origin(), pki.ca_cert().string()};

  zorvik::outbound::answer_t post(const std::string& path) {
    return zorvik::post_to_cloud(settings, zorvik::cloud_request(settings, path, {{"ticket", "T-1"}}, "{}"));
  }
};

TEST_F(cloud_client_test, posts_json_with_the_ticket_to_a_verified_server) {
  cloud.answer("/api/x", {200, R"({"status":200})"});
  auto result = post("/api/x");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, R"({"status":200})");
  auto received = cloud.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].ticket, "T-1");
  EXPECT_EQ(received[0].content_type, "application/json");
  EXPECT_EQ(received[0].body, "{}");
}

TEST_F(cloud_client_test, a_path_in_the_base_address_prefixes_every_call) {
  // The trailing slash of the base and the leading slash of the path join into one, as the
  // answered path /gateway/api/x shows.
  settings.base_url = cloud.origin() + "/gateway/";
  cloud.answer("/gateway/api/x", {200, "ok"});
  auto result = post("/api/x");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.status, 200);
}

TEST_F(cloud_client_test, a_certificate_of_another_authority_is_refused) {
  test_support::test_pki other(app_dir.file("other"));
  settings.ca_file = other.ca_cert().string();
  EXPECT_FALSE(post("/api/x"));
  // An empty received list shows that the refusal happens during the TLS handshake, before any
  // request reaches the server.
  EXPECT_TRUE(cloud.received().empty());
}

TEST_F(cloud_client_test, a_certificate_for_another_name_is_refused) {
  // Signed by the trusted authority, but for 127.0.0.1 and localhost, not ::1.
  fake_cloud on_ipv6(pki, "::1");
  on_ipv6.answer("/api/x", {200, "ok"});
  settings.base_url = on_ipv6.origin("[::1]");
  EXPECT_FALSE(post("/api/x"));
  EXPECT_TRUE(on_ipv6.received().empty());
  // The same request with verification switched off succeeds, so the refusal above comes from the
  // certificate's name and not from an unreachable server.
  httplib::Client unchecked(settings.base_url);
  unchecked.enable_server_certificate_verification(false);
  auto reached = unchecked.Post("/api/x", "", "application/json");
  ASSERT_TRUE(reached) << "the server itself is reachable";
  EXPECT_EQ(reached->status, 200);
}

TEST_F(cloud_client_test, only_https_base_addresses_are_called) {
  // An empty base, plain http, another scheme and unparseable text all give no answer.
  for (const std::string base : {"", "http://127.0.0.1:1", "ftp://127.0.0.1", "not a url"}) {
    settings.base_url = base;
    EXPECT_FALSE(post("/api/x")) << base;
  }
}

TEST_F(cloud_client_test, redirects_within_the_origin_are_followed) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, test_support::canned_answer>> chain;
    recorded_last last;
  } cases[] = {
      {"302 and 307 keep the POST with the ticket",
       {{"/a", {302, "", "/b"}}, {"/b", {307, "", cloud.origin() + "/c"}}},
       {"/c", "POST", "T-1", "{}"}},
      {"303 turns into a plain GET without body and headers", {{"/d", {303, "", "/e"}}}, {"/e", "GET", "", ""}},
  };
  for (const auto& c : cases) {
    for (const auto& [path, answer] : c.chain) cloud.answer(path, answer);
    cloud.answer(c.last.path, {200, "done"});
    const size_t before = cloud.received().size();
    auto result = post(c.chain.front().first);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result.status, 200) << c.name;
    EXPECT_EQ(result.body, "done") << c.name;
    auto received = cloud.received();
    // Every hop plus the final 200 is recorded: the first case expects 2 + 1 = 3 new requests, the
    // second 1 + 1 = 2.
    ASSERT_EQ(received.size(), before + c.chain.size() + 1) << c.name;
    const auto& last = received.back();
    EXPECT_EQ((recorded_last{last.path, last.method, last.ticket, last.body}), c.last) << c.name;
  }
}

TEST_F(cloud_client_test, a_redirect_to_another_host_or_scheme_is_not_followed) {
  fake_cloud elsewhere{pki};
  elsewhere.answer("/steal", {200, "stolen"});
  const std::vector<std::string> targets{elsewhere.origin() + "/steal", cloud.origin("localhost") + "/steal",
                                         cloud.origin("127.0.0.1", "http") + "/steal", "//localhost:1/steal"};
  for (const auto& target : targets) {
    cloud.answer("/a", {302, "", target});
    auto result = post("/a");
    ASSERT_TRUE(result) << target;
    EXPECT_EQ(result.status, 302) << target;
  }
  EXPECT_TRUE(elsewhere.received().empty());
  for (const auto& request : cloud.received()) EXPECT_EQ(request.path, "/a");
}

// The whole call, redirects included, ends by the deadline; an answer past the limit is no answer.
TEST_F(cloud_client_test, a_misbehaving_cloud_ends_the_call_by_its_deadline_with_the_cause) {
  using test_support::hostile_t;
  using zorvik::outbound::failure_t;
  settings.limits.deadline = test_support::scaled(std::chrono::seconds(1));
  const struct {
    hostile_t behaviour;
    failure_t failure;
  } cases[] = {
      {hostile_t::silent, failure_t::timeout},         {hostile_t::trickle_head, failure_t::timeout},
      {hostile_t::trickle_body, failure_t::timeout},   {hostile_t::redirect_loop, failure_t::timeout},
      {hostile_t::endless_chunked, failure_t::size},   {hostile_t::huge, failure_t::size},
  };
  for (const auto& c : cases) {
    test_support::hostile_server server(c.behaviour, &pki, std::chrono::milliseconds(300));
    settings.base_url = server.origin();
    const test_support::memory_peak_meter memory;
    const auto started = std::chrono::steady_clock::now();
    const auto result = post("/api/x");
    EXPECT_EQ(result.failure, c.failure) << zorvik::outbound::cause_of(result);
    // Each case must finish within the deadline plus 2 scaled seconds, which is under 3 s
    // unscaled.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              settings.limits.deadline + test_support::scaled(std::chrono::seconds(2)));
    // Memory may grow by at most twice the largest accepted answer plus 16 MiB (16 << 20 =
    // 16,777,216 bytes), so endless or huge bodies must be cut off rather than buffered.
    EXPECT_LT(memory.growth(), test_support::memory_bound(2 * zorvik::max_cloud_answer + (16u << 20)));
  }
}

TEST_F(cloud_client_test, an_untrusted_certificate_is_a_tls_verification_failure) {
  test_support::test_pki other(app_dir.file("other"));
  settings.ca_file = other.ca_cert().string();
  // cause_of names the failure kind as text; a certificate from an untrusted authority reads "TLS
  // verification".
  EXPECT_EQ(zorvik::outbound::cause_of(post("/api/x")), "TLS verification");
}

TEST_F(cloud_client_test, settings_come_from_config_ini_with_the_ca_file_below_the_app_dir) {
  app_dir.write_file("config/config.ini", "[cloud]\nurl=https://cloud.example:8443\nca_file=pki/test-ca.pem\n");
  auto read = zorvik::read_cloud_settings();
  EXPECT_EQ(read.base_url, "https://cloud.example:8443");
  // A relative ca_file is resolved below the app directory, while the url is taken as written.
  EXPECT_EQ(read.ca_file, app_dir.file("pki/test-ca.pem").string());
}

}  // namespace

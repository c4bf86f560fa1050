// The launch report: the identity read from the registry, the exact body, and the exchange with
// a stand-in cloud service over HTTPS with a test authority.
#include "app_olvane/launch_report.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cpp_lib/page_api/common/api_reply.h"
#include "platform/win/core/registry.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/hostile_server.h"
#include "tests/support/time_scale.h"
#include "tests/support/temp_app_dir.h"

namespace {

using test_support::canned_answer;
using test_support::fake_cloud;

// Checks how launch identifiers are read from a registry redirected into the test folder, that the
// report body nests the identity as one JSON string, and how send_launch_report posts it to a fake
// cloud over HTTPS and logs each outcome. SetUp points the registry store at the test folder and
// TearDown clears it, so set_values only works inside a test. The send helpers run the report
// synchronously with a capturing log callback and return the lines in order, so tests compare the
// exact sequence. The fake cloud records every request it got for later inspection. cafe_key and
// cafe_key_32 differ only by the Wow6432Node segment, so the cases can tell which of the two is
// tried first.
const std::string cafe_key = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";
const std::string cafe_key_32 = "SOFTWARE\\Wow6432Node\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";
const std::string other_key = "SOFTWARE\\{5F7A2C19-D64E-4830-B5E1-09C2D7A3E6F8}";
const std::string hwz_key = "SOFTWARE\\Wow6432Node\\{8E0F4B63-71AC-4D95-9B27-C3F16E58A04D}";

struct registry_value_t {
  std::string subkey, name, text;
};

class launch_report_test : public test_support::app_dir_test {
 protected:
  void SetUp() override { win::registry::set_store_dir(app_dir.file("registry")); }
  void TearDown() override { win::registry::set_store_dir(std::nullopt); }

  // Writes each value under the local machine hive in the redirected store; ASSERT_EQ in a void
  // helper only returns from this helper, so the calling test carries on after a failed write.
  static void set_values(const std::vector<registry_value_t>& values) {
    for (const auto& v : values) {
      std::optional<win::registry::key> key;
      ASSERT_EQ(win::registry::key::create(win::registry::hive::local_machine, v.subkey, key), 0);
      ASSERT_EQ(key->set(v.name, win::registry::value::string(v.text)), 0);
    }
  }

  // Sends `identity` to the fake cloud; the lines logged, "[level] text".
  std::vector<std::string> send(const zorvik::launch_identity_t& identity, const std::string& ca_file,
                                std::string base_url = "") {
    std::vector<std::string> lines;
    const logger::log_callback_t log = [&lines](logger::level_t level, const std::string& text) {
      // Only the info level keeps its own tag and every other level becomes "[other] ", so a test
      // that expects all "[info]" lines also proves nothing was logged at another level.
      lines.push_back((level == logger::level_t::info ? "[info] " : "[other] ") + text);
    };
    // An empty base_url means the fake cloud; the time-out test passes another server's origin
    // instead.
    if (base_url.empty()) base_url = cloud.origin();
    zorvik::send_launch_report(log, {.base_url = base_url, .ca_file = ca_file}, identity, s_time);
    return lines;
  }
  std::vector<std::string> send(const zorvik::launch_identity_t& identity) {
    return send(identity, pki.ca_cert().string());
  }

  test_support::test_pki pki{app_dir.file("pki")};
  fake_cloud cloud{pki};
  // Passed straight through; the body test expects it printed as the integer 1765680000 under
  // "s_time".
  const std::uint64_t s_time = 1765680000;
  // Positional fields; the body test shows the order s_mac, s_ver, zorvik_id, wsk_id, hwz_id, so
  // here zorvik_id is "Z1" and hwz_id is empty.
  const zorvik::launch_identity_t identity{"00-1a-2b-3c-4d-5e", "1.2.3.4", "Z1", "W1", ""};
};

TEST_F(launch_report_test, identifiers_come_from_the_first_place_that_has_one) {
  const struct {
    const char* what;
    std::vector<registry_value_t> values;
    std::string zorvik_id, wsk_id, hwz_id;
  } cases[] = {
      {"none", {}, "", "", ""},
      {"first places",
       {{cafe_key, "zorvik_id", "Z"}, {cafe_key + "\\tessaclient", "nid", "N"}, {cafe_key, "nbid", "W"},
        {cafe_key_32, "nbid", "W32"}, {other_key, "nbid", "WO"}, {hwz_key, "nbid", "H"}},
       "Z", "W", "H"},
      {"nid stands in for zorvik_id", {{cafe_key + "\\tessaclient", "nid", "N"}, {cafe_key_32, "nbid", "W32"}},
       "N", "W32", ""},
      {"the third wsk place", {{other_key, "nbid", "WO"}}, "", "WO", ""},
  };
  // Wiping the registry folder first keeps values from earlier cases out. In "first places" each
  // identifier comes from its first listed place: zorvik_id is Z, not N, and wsk_id is W over W32
  // and WO. nid only counts when zorvik_id is absent.
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_dir.file("registry"));
    set_values(c.values);
    const auto read = zorvik::read_launch_identity();
    EXPECT_EQ(read.zorvik_id, c.zorvik_id) << c.what;
    EXPECT_EQ(read.wsk_id, c.wsk_id) << c.what;
    EXPECT_EQ(read.hwz_id, c.hwz_id) << c.what;
  }
}

TEST_F(launch_report_test, the_body_carries_the_identity_as_one_json_text) {
  const zorvik::launch_identity_t with_text{"0", "网吧 1.0", "Z\"1", "", "H"};
  // The inner text has sorted keys, escaped strings (Z\"1), non-ASCII kept as is, fixed appid and
  // channel, and a trailing newline; the outer body embeds it once more as an escaped JSON string.
  const std::string events =
      R"({"appid":"2001","channel":"0","hwz_id":"H","s_mac":"0","s_ver":"网吧 1.0","wsk_id":"","zorvik_id":"Z\"1"})"
      "\n";
  const std::string body = zorvik::launch_report_body(with_text, s_time);
  EXPECT_EQ(body, R"({"event_id":1000,"events":)" + zorvik::write_compact_json(events) + R"(,"s_time":1765680000})" "\n");
  // Parsing back and reading events as a string proves the nesting round-trips to the exact inner
  // text, newline included.
  const auto parsed = zorvik::parse_json_object(body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["events"].asString(), events);
}

TEST_F(launch_report_test, the_report_is_posted_and_its_reply_logged) {
  cloud.answer("/api/v1/upload_log", canned_answer(200, R"({"ok":1})"));
  const std::string body = zorvik::launch_report_body(identity, s_time);
  // Two info lines: the body before sending, then the reply text followed by a period.
  EXPECT_EQ(send(identity), (std::vector<std::string>{"[info] report launch event=>" + body,
                                                      R"([info] report launch event okay, reply=>{"ok":1}.)"}));
  const auto received = cloud.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/api/v1/upload_log");
  EXPECT_EQ(received[0].content_type, "application/json");
  EXPECT_EQ(received[0].body, body);
}

TEST_F(launch_report_test, without_a_cafe_id_nothing_is_sent_or_logged) {
  zorvik::launch_identity_t anonymous = identity;
  anonymous.zorvik_id.clear();
  // An empty zorvik_id stops the report before any logging or connection.
  EXPECT_TRUE(send(anonymous).empty());
  EXPECT_TRUE(cloud.received().empty());
}

TEST_F(launch_report_test, each_failure_ends_in_its_line_and_its_cause) {
  fake_cloud elsewhere{pki};
  elsewhere.answer("/api/v1/upload_log", canned_answer(200));
  test_support::test_pki other_authority{app_dir.file("other-pki")};
  const struct {
    const char* what;
    canned_answer answer;
    std::string ca_file;
    std::vector<std::string> outcome;
  } cases[] = {
      {"a status other than 200", canned_answer(404), pki.ca_cert().string(), {"report launch event failed2.status:404"}},
      {"a certificate of another authority", canned_answer(200), other_authority.ca_cert().string(),
       {"report launch event failed1.", "POST " + cloud.origin() + "/api/v1/upload_log: TLS verification."}},
      {"a redirect to another host", canned_answer(302, "", elsewhere.origin() + "/api/v1/upload_log"),
       pki.ca_cert().string(),
       {"report launch event failed1.", "POST " + cloud.origin() + "/api/v1/upload_log: status 302."}},
  };
  for (const auto& c : cases) {
    cloud.answer("/api/v1/upload_log", c.answer);
    const auto lines = send(identity, c.ca_file);
    ASSERT_EQ(lines.size(), c.outcome.size() + 1) << c.what;
    for (std::size_t i = 0; i < c.outcome.size(); ++i) EXPECT_EQ(lines[i + 1], "[info] " + c.outcome[i]) << c.what;
  }
  // The redirect to another host is reported as status 302 and must never reach the second server.
  EXPECT_TRUE(elsewhere.received().empty());
}

TEST_F(launch_report_test, without_a_cloud_address_the_report_fails_saying_so) {
  std::vector<std::string> lines;
  const logger::log_callback_t log = [&lines](logger::level_t, const std::string& text) { lines.push_back(text); };
  // Empty options leave no base_url, so the failure names the missing config.ini entry instead of
  // a URL.
  zorvik::send_launch_report(log, {}, identity, s_time);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"report launch event failed1.",
                                      "cloud service not configured: no [cloud] url in config.ini."}));
}

TEST_F(launch_report_test, a_trickling_service_fails_the_report_by_its_deadline) {
  test_support::hostile_server trickling(test_support::hostile_t::trickle_head, &pki);
  const auto started = std::chrono::steady_clock::now();
  const auto lines = send(identity, pki.ca_cert().string(), trickling.origin());
  // The bound is the short call deadline plus a scaled margin; a trickling header keeps the
  // connection busy, so only an overall deadline ends the call.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            zorvik::outbound::short_call_deadline + test_support::scaled(std::chrono::seconds(3)));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"[info] report launch event failed1.",
                                      "[info] POST " + trickling.origin() + "/api/v1/upload_log: time-out."}));
}

TEST_F(launch_report_test, a_redirect_within_the_service_is_followed) {
  // A 307 to another path on the same origin is followed, and the second request carries the same
  // body.
  cloud.answer("/api/v1/upload_log", canned_answer(307, "", cloud.origin() + "/v2/upload_log"));
  cloud.answer("/v2/upload_log", canned_answer(200, "moved"));
  EXPECT_EQ(send(identity).back(), "[info] report launch event okay, reply=>moved.");
  const auto received = cloud.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].body, zorvik::launch_report_body(identity, s_time));
}

}  // namespace

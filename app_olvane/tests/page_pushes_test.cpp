// The pure parts of the pushes: the local-storage items, the café server's answer and its request.
#include "app_olvane/page_pushes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/framework/outbound_http.h"
#include "tests/support/hostile_server.h"
#include "tests/support/local_http_server.h"
#include "tests/support/peak_memory.h"
#include "tests/support/time_scale.h"

namespace {

using items_t = zorvik::local_storage_items_t;

// Whatever host is given, the address is plain HTTP on port 16520; an empty host leaves the
// authority empty, and an IPv6 host is bracketed exactly once, whether it arrives bare or already
// bracketed.
TEST(page_pushes, the_cafe_api_address_always_has_port_16520) {
  EXPECT_EQ(zorvik::make_api_base_url("10.0.0.5"), "http://10.0.0.5:16520");
  EXPECT_EQ(zorvik::make_api_base_url(""), "http://:16520");
  for (const char* ipv6 : {"fd79::1", "[fd79::1]"}) EXPECT_EQ(zorvik::make_api_base_url(ipv6), "http://[fd79::1]:16520");
}

// The eight local items always come first and in this order; the six café items follow only off
// the partner channel.
TEST(page_pushes, eight_local_items_then_six_cafe_items_unless_on_the_partner_channel) {
  zorvik::olvane_init_info_t info{.mac = "123",
                                  .ip = "10.0.0.9",
                                  .local_port = "9980",
                                  .gm_port = "16507",
                                  .computer_name = "PC-07",
                                  .version = "1.0.0.1",
                                  .work_area_width = 1920,
                                  .work_area_height = 1040,
                                  .server_ip = "10.0.0.1",
                                  .http_port = "16510",
                                  .api_port = "16520",
                                  .bar_id = "77",
                                  .bar_name = "星星网吧",
                                  .app_version = "2.0"};
  // The info's local_port and gm_port are stored under the keys http_port and gm_http_port, and
  // the resolution joins width and height with an underscore, so 1920 and 1040 become "1920_1040".
  const items_t local = {{"mac", "123"},          {"ip", "10.0.0.9"},          {"http_port", "9980"},
                         {"gm_http_port", "16507"}, {"computer_name", "PC-07"}, {"channel", "0"},
                         {"version", "1.0.0.1"},  {"resolution", "1920_1040"}};
  // Off the partner channel the six café items are appended after the local ones, with server_ip
  // stored as bar_ip, http_port as bar_port and app_version as app_ver.
  items_t all = local;
  all.insert(all.end(), {{"bar_ip", "10.0.0.1"},
                         {"bar_port", "16510"},
                         {"api_port", "16520"},
                         {"bar_id", "77"},
                         {"bar_name", "星星网吧"},
                         {"app_ver", "2.0"}});
  EXPECT_EQ(zorvik::local_storage_items(info), all);

  // On the partner channel the café items are dropped and only the channel item changes, from "0"
  // to "1".
  info.partner_channel = true;
  items_t partner = local;
  // Index 5 is the channel item in the local list above.
  partner[5].second = "1";
  EXPECT_EQ(zorvik::local_storage_items(info), partner);
}

// Another type, or none, names nothing and is no fault of the answer; type 6 without a usable
// host is.
TEST(page_pushes, only_adapter_type_6_with_a_text_host_names_the_computer) {
  // A readable answer is one that is not at fault even when it names no host; an unreadable answer
  // is a fault.
  const struct {
    std::string body;
    bool readable;
    std::optional<std::string> host;
  } cases[] = {
      {R"({"data":{"chadapter_type":6,"host":"H1"}})", true, "H1"},
      {R"({"data":{"chadapter_type":6.0,"host":"网吧-1"}})", true, "网吧-1"},
      {R"({"data":{"chadapter_type":5,"host":"H1"}})", true, std::nullopt},
      {R"({"data":{"chadapter_type":"6","host":"H1"}})", true, std::nullopt},
      {R"({"data":{"host":"H1"}})", true, std::nullopt},
      {R"({"data":"H1"})", true, std::nullopt},
      {R"({"data":[6,"H1"]})", true, std::nullopt},
      {R"({"code":0})", true, std::nullopt},
      {R"({"data":{"chadapter_type":6,"host":7}})", false, std::nullopt},
      {R"({"data":{"chadapter_type":6}})", false, std::nullopt},
      {"{\"data\":{\"chadapter_type\":6,\"host\":\"\xff\xfe\"}}", false, std::nullopt},
      {R"([{"data":{"chadapter_type":6,"host":"H1"}}])", false, std::nullopt},
      {"not json", false, std::nullopt},
      {std::string(8 << 20, '['), false, std::nullopt},
  };
  // A numeric 6.0 counts as type 6 but the string "6" does not. A non-text host, a missing host, a
  // raw-byte host, a top-level array, plain text and 8 MiB of nested brackets all give an
  // unreadable answer. The last case must be rejected rather than exhaust the stack.
  for (const auto& c : cases) {
    EXPECT_EQ(zorvik::read_chadapter_answer(c.body), (zorvik::chadapter_answer_t{c.readable, c.host}))
        << c.body.substr(0, 80);
  }
}

// The handler runs on the server's own thread, so it records each POST body and Content-Type under
// the mutex, then replies with whatever status and answer the test set beforehand.
class chadapter_query_test : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/get_chadapter_info", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      res.status = status;
      res.set_content(answer, "application/json");
    });
  }

  // The host the query answers, and the lines it logged ("[error] text").
  std::pair<std::optional<std::string>, std::vector<std::string>> query(const std::string& base_url) {
    // Each logged line gets a level prefix, so the tests can check both the text and that it went
    // out at error level.
    std::vector<std::string> lines;
    const logger::log_callback_t log = [&lines](logger::level_t level, const std::string& text) {
      lines.push_back((level == logger::level_t::error ? "[error] " : "[other] ") + text);
    };
    // The stop handle is left as constructed, so nothing cancels the query early.
    auto host = zorvik::query_chadapter_host(log, base_url, "pc-name", "10.0.0.9", stop);
    return {host, lines};
  }

  test_support::local_http_server server;
  std::mutex mutex;
  std::vector<std::string> bodies, content_types;
  zorvik::outbound::stop_t stop;
  int status = 200;
  std::string answer;
};

// The name taken from the answer is logged at error level. The request body carries the host first
// and then the IP.
TEST_F(chadapter_query_test, posts_host_and_ip_as_json_and_logs_the_name_it_takes) {
  answer = R"({"data":{"chadapter_type":6,"host":"H1"}})";
  EXPECT_EQ(query(server.origin()),
            std::make_pair(std::optional<std::string>("H1"),
                           std::vector<std::string>{"[error] get chadapter info hostName:H1."}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(bodies, std::vector<std::string>{R"({"host":"pc-name","ip":"10.0.0.9"})"});
  EXPECT_EQ(content_types, std::vector<std::string>{"application/json"});
}

// A non-200 status logs the status code. An empty body logs "res null". Unparsable text logs the
// method, URL and "parse". A well-formed answer of another adapter type logs nothing.
TEST_F(chadapter_query_test, failed_requests_log_their_line_and_name_nothing) {
  const struct {
    int status;
    std::string answer;
    std::vector<std::string> lines;
  } cases[] = {
      {404, R"({"data":{"chadapter_type":6,"host":"H1"}})", {"[error] get chadapter info failed:404."}},
      {200, "", {"[error] get chadapter info res null."}},
      {200, "not json", {"[error] POST " + server.origin() + "/get_chadapter_info: parse."}},
      {200, R"({"data":{"chadapter_type":5,"host":"H1"}})", {}},
  };
  // Each case reuses the same server and only swaps the status and answer the handler replies
  // with.
  for (const auto& c : cases) {
    status = c.status;
    answer = c.answer;
    EXPECT_EQ(query(server.origin()), std::make_pair(std::optional<std::string>(), c.lines)) << c.answer;
  }
}

// Nothing listens on port 1, so the query logs the generic failure line and then the connect
// cause.
TEST_F(chadapter_query_test, an_unreachable_server_logs_failed_and_the_cause) {
  EXPECT_EQ(query("http://127.0.0.1:1").second,
            (std::vector<std::string>{"[error] get chadapter info failed.",
                                      "[error] POST http://127.0.0.1:1/get_chadapter_info: connect."}));
}

// The returned host keeps its newline, but the log line shows it escaped as \n. This stops the
// host text from starting a second line that looks like a separate log entry.
TEST_F(chadapter_query_test, a_host_name_stays_on_its_log_line) {
  answer = R"({"data":{"chadapter_type":6,"host":"H1\nget chadapter info hostName:forged"}})";
  EXPECT_EQ(query(server.origin()),
            std::make_pair(std::optional<std::string>("H1\nget chadapter info hostName:forged"),
                           std::vector<std::string>{"[error] get chadapter info hostName:H1\\nget chadapter info hostName:forged."}));
}

// The whole query, redirects included, ends by its deadline; an answer past its limit is none.
TEST_F(chadapter_query_test, a_misbehaving_server_fails_the_query_by_its_deadline_with_the_cause) {
  using test_support::hostile_t;
  // Stalled headers and endless redirects end by time-out. A dropped connection is reported as
  // such. Unbounded chunked bodies and oversized chunks stop at the size limit.
  const struct {
    hostile_t behaviour;
    const char* cause;
  } cases[] = {
      {hostile_t::trickle_head, "time-out"},     {hostile_t::redirect_loop, "time-out"},
      {hostile_t::drop, "connection dropped"},   {hostile_t::endless_chunked, "size"},
      {hostile_t::huge_chunk, "size"},
  };
  for (const auto& c : cases) {
    test_support::hostile_server hostile(c.behaviour, nullptr, std::chrono::milliseconds(400));
    const test_support::memory_peak_meter memory;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(query(hostile.origin()),
              std::make_pair(std::optional<std::string>(),
                             std::vector<std::string>{"[error] get chadapter info failed.",
                                                      "[error] POST " + hostile.origin() + "/get_chadapter_info: " +
                                                          c.cause + "."}));
    // The whole query, redirects included, must finish within the short-call deadline plus three
    // seconds of scaled slack.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              zorvik::outbound::short_call_deadline + test_support::scaled(std::chrono::seconds(3)));
    // Memory may grow by less than the 16 MiB bound, so oversized answers are cut off rather than
    // buffered.
    EXPECT_LT(memory.growth(), test_support::memory_bound(16u << 20)) << c.cause;
  }
}

// The second server answers with a 307 redirect to the fixture's server. A 307 keeps the POST, so
// the host H2 comes from the fixture's answer.
TEST_F(chadapter_query_test, redirects_are_followed) {
  test_support::local_http_server moved;
  moved.server().Post("/get_chadapter_info", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.origin() + "/get_chadapter_info", 307);
  });
  answer = R"({"data":{"chadapter_type":6,"host":"H2"}})";
  EXPECT_EQ(query(moved.origin()).first, "H2");
}

}  // namespace

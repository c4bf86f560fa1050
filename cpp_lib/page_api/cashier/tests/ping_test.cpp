// Ping page calls: real ICMP echo to 127.0.0.1 on the job worker and the thread pool.
#include <future>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"

namespace zorvik::testing {
namespace {

// Each test sends a ping and then waits for the one envelope the job worker hands to to_browser;
// the reply itself is the envelope's content string.
class ping_test : public page_api_test {
 protected:
  void SetUp() override {
    // A promise takes one value only and setting it twice throws std::future_error, so tests that
    // ping more than once reset answers before each ping.
    api().set_to_browser([this](const std::string& envelope) { answers.set_value(envelope); });
    // ping itself returns an empty string; the reply arrives later from this worker through the
    // to_browser callback.
    api().start_job_worker();
  }
  // The envelope the job hands to the main window's to_browser.
  Json::Value next_envelope() {
    auto future = answers.get_future();
    // Thirty seconds leaves room for real ICMP round trips; if the wait times out the expectation
    // fails and get() below blocks until a value arrives.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return parsed(future.get());
  }
  std::size_t count_lines(const std::string& part) const {
    std::size_t count = 0;
    // Counts lines that contain the text, not occurrences, so a line holding it twice counts once.
    for (const auto& line : log.lines()) count += line.text.find(part) != std::string::npos;
    return count;
  }
  std::promise<std::string> answers;
};

TEST_F(ping_test, loopback_answers_in_request_order_with_the_type) {
  // The invalid address keeps its slot with take_up_time -1 instead of being dropped, so the reply
  // has the request's length and order.
  EXPECT_EQ(api().ping("s_ping", R"({"tryCnts":2,"ips":["127.0.0.1","not-an-ip","127.0.0.1"]})"), "");
  const Json::Value envelope = next_envelope();
  EXPECT_EQ(envelope["wnd_id"], "main");
  const Json::Value answer = parsed(envelope["content"].asString());
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["msg"], "");
  EXPECT_EQ(answer["data"]["type"], "s_ping");
  const Json::Value& ips = answer["data"]["ips"];
  ASSERT_EQ(ips.size(), 3u);
  EXPECT_EQ(ips[0]["ip"], "127.0.0.1");
  EXPECT_GE(ips[0]["take_up_time"].asInt(), 0);
  EXPECT_EQ(ips[1]["ip"], "not-an-ip");
  EXPECT_EQ(ips[1]["take_up_time"], -1);
  EXPECT_GE(ips[2]["take_up_time"].asInt(), 0);
  // tryCnts 2 gives one warm-up line, try_cnt=0, before the measured ping whose time is both
  // logged and answered.
  EXPECT_TRUE(log.contains("try ping ip=127.0.0.1,try_cnt=0"));
  EXPECT_FALSE(log.contains("try_cnt=1"));
  EXPECT_TRUE(log.has(logger::level_t::debug, std::string("单 ping ip=127.0.0.1,time=") +
                                                  std::to_string(ips[0]["take_up_time"].asInt())));
}

// Without tryCnts four tries are made, as for an unusable value: warm-ups 0 to 2, then the
// measured ping.
TEST_F(ping_test, default_tries_send_three_warm_ups) {
  api().ping("ping", R"({"ips":["127.0.0.1"]})");
  next_envelope();
  for (const char* line : {"try ping ip=127.0.0.1,try_cnt=0", "try ping ip=127.0.0.1,try_cnt=1",
                           "try ping ip=127.0.0.1,try_cnt=2"}) {
    EXPECT_TRUE(log.has(logger::level_t::debug, line)) << line;
  }
  EXPECT_FALSE(log.contains("try_cnt=3"));
}

// tryCnts is read as a number and kept up to 100; what is no usable count (negative, text) is 4.
TEST_F(ping_test, try_counts_as_the_requests_per_address) {
  struct tries_case {
    const char* try_cnts;
    std::size_t tries;
  };
  // Worked cases: 2.7 truncates to 2, true reads as 1, 101 and 1e10 stop at 100, while 0, a quoted
  // number and an array fall back to 4 like negatives.
  const tries_case cases[] = {
      {"2", 2},      {"2.7", 2},        {"true", 1},   {"0", 4},     {"null", 4},      {"-1", 4},
      {"-2.5", 4},   {"-4000000000", 4}, {"100", 100}, {"101", 100}, {"4000000000", 100}, {"1e10", 100},
      {R"("3")", 4}, {"[2]", 4},
  };
  for (const auto& c : cases) {
    const auto warm_ups_before = count_lines("try ping ip=127.0.0.1,try_cnt=");
    // A fresh promise for each case, since the previous one already holds a value.
    answers = {};
    api().ping("ping", std::string(R"({"tryCnts":)") + c.try_cnts + R"(,"ips":["127.0.0.1"]})");
    EXPECT_EQ(parsed(next_envelope()["content"].asString())["code"], 0) << c.try_cnts;
    // The log keeps lines from earlier cases, so warm-ups are counted as the increase in matching
    // lines; each case expects its tries minus one.
    EXPECT_EQ(count_lines("try ping ip=127.0.0.1,try_cnt=") - warm_ups_before, c.tries - 1) << c.try_cnts;
  }
}

TEST_F(ping_test, one_try_sends_no_warm_up) {
  api().ping("ping", R"({"tryCnts":1,"ips":["127.0.0.1"]})");
  next_envelope();
  // No try ping line at all, so a single try goes straight to the measured request.
  EXPECT_FALSE(log.contains("try ping"));
}

TEST_F(ping_test, empty_list_answers_an_empty_array) {
  api().ping("ping", R"({"ips":[]})");
  const std::string answer = R"({"code":0,"data":{"ips":[],"type":"ping"},"msg":""})";
  // The content member is the reply as a JSON string compared byte for byte, so member order is
  // fixed: code, data, msg, and ips before type.
  EXPECT_EQ(next_envelope()["content"], answer);
  // The answer is logged (the format in code page 936), then handed on as the envelope.
  EXPECT_TRUE(log.has(logger::level_t::debug, std::string("本次ping结果：") + answer));
  // The envelope line embeds the reply as an escaped JSON string, rebuilt here with
  // write_compact_json on a string value.
  EXPECT_TRUE(log.has(logger::level_t::debug, R"(to_browser({"content":)" + write_compact_json(Json::Value(answer)) +
                                                  R"(,"wnd_id":"main"}))"));
}

TEST_F(ping_test, malformed_requests_answer_code_minus_one) {
  // Parse errors, a non-object request, ips as an object and non-string addresses all give one
  // fixed failure, still delivered through to_browser rather than returned.
  for (const char* request : {"not json", "[1]", R"({"ips":{"a":"127.0.0.1"}})", R"({"ips":[1,2]})"}) {
    answers = {};
    api().ping("ping", request);
    EXPECT_EQ(next_envelope()["content"], R"({"code":-1,"data":"","msg":""})") << request;
  }
}

}  // namespace
}  // namespace zorvik::testing

/*
 * Exercises the cashier's local charge-linkage HTTP server end to end on a loopback port, using
 * httplib clients and raw sockets from other threads while the fixture's GUI thread pumps window
 * messages. The server's WM_CHARGE_LINKAGE notifications are collected in `messages` by their
 * wparam. A fake_cloud on a test PKI serves the cloud URL written into config.ini before the
 * server is built; tests set canned answers per cloud path and inspect the requests it received.
 * Every route stays closed (503) until set_staff_ticket signs in. Log checks call log_text, which
 * destroys the server first, so they come last in a test.
 */
#include "app_cashier/charge_linkage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "app_shared/http_listener/http_listener.h"
#include "tests/support/fake_cloud.h"
#include "cpp_lib/framework/outbound_http.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/held_connections.h"
#include "tests/support/hostile_requests.h"
#include "tests/support/hostile_server.h"
#include "tests/support/peak_memory.h"
#include "tests/support/raw_http.h"
#include "tests/support/small_stack.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::canned_answer;
using test_support::fake_cloud;

// Result of one POST; status 0 with empty fields means the client got no response at all.
struct reply_t {
  int status = 0;
  std::string body;
  std::string content_type;
};

// Builds PKI, fake cloud, config, a subclassed main window and a started server for each test, in
// that order.
class charge_linkage_test : public test_support::gui_thread_test {
 protected:
  // config.ini must exist before linkage.emplace, because the cloud address is read when the
  // server is built. Port 0, with bound_port then checked to be positive, lets the server take
  // whichever port it bound.
  void SetUp() override {
    gui_thread_test::SetUp();
    pki.emplace(folder.file("pki"));
    cloud.emplace(*pki);
    folder.write_file("config/config.ini",
                      "[cloud]\nurl=" + cloud->origin() + "\nca_file=" + pki->ca_cert().string() + "\n");
    create_main_window();
    linkage.emplace(0);
    linkage->set_main_window(main_window);
    ASSERT_TRUE(linkage->start());
    ASSERT_GT(linkage->bound_port(), 0);
  }
  // The server is destroyed before the fixture's own teardown and before the window class is
  // unregistered.
  void TearDown() override {
    linkage.reset();
    gui_thread_test::TearDown();
    UnregisterClassW(L"ChargeLinkageTest", nullptr);
  }

  void create_main_window() {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"ChargeLinkageTest";
    RegisterClassExW(&window_class);
    main_window = CreateWindowExW(0, L"ChargeLinkageTest", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_window, nullptr);
    // Records the wparam of each WM_CHARGE_LINKAGE: the tests expect 1 for begin_handover, 2 for
    // finish_handover, 3 for cancel_handover and 4 for process_orders. Every message still goes on
    // to the default procedure.
    win::subclass_window(main_window, [this](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == zorvik::WM_CHARGE_LINKAGE) messages.push_back(wparam);
      return DefWindowProcW(w, message, wparam, lparam);
    });
  }

  // POSTs from another thread while this (the GUI) thread handles the window's messages.
  reply_t post(const std::string& route, const std::string& body = "", httplib::Headers headers = {}) {
    // The request runs on a worker thread so that this thread stays free to dispatch the posted
    // window messages; without the pump below, `messages` would stay empty.
    auto call = std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", linkage->bound_port());
      client.set_read_timeout(std::chrono::seconds(40));  // longer than any relay to the cloud
      auto result = client.Post(route, headers, body, "application/json");
      // A failed call yields reply_t{}, so a test sees status 0 rather than a crash.
      return result ? reply_t{result->status, result->body, result->get_header_value("Content-Type")} : reply_t{};
    });
    // Polls the future with a zero wait between message pumps, giving up after the same 40 seconds
    // as the read timeout.
    pump_until([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(40));
    return call.get();
  }

  // Staff id 1001 matches the "/1001/" prefix of the cloud paths below.
  void sign_in() { linkage->set_staff_ticket("1001", "TICKET-abcdef"); }

  // The channel's log files, read after the server is gone (and its lines written).
  std::string log_text() {
    // Destroying the server makes its log lines complete; after this the fixture has no server, so
    // no later call may use `linkage`.
    linkage.reset();
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "log")) {
      // rfind at position 0 is a prefix test: each log file name must begin with
      // "charge_linkage-".
      EXPECT_EQ(entry.path().filename().string().rfind("charge_linkage-", 0), 0u);
      text += folder.read_file("log/" + entry.path().filename().string());
    }
    return text;
  }

  // Optional so that SetUp can build them in order: the cloud needs the PKI.
  std::optional<test_support::test_pki> pki;
  std::optional<fake_cloud> cloud;
  HWND main_window = nullptr;
  std::vector<WPARAM> messages;
  std::optional<zorvik::charge_linkage_t> linkage;
};

// JSON nested far deeper than any reader's limit.
std::string deeply_nested() { return std::string(5000, '[') + std::string(5000, ']'); }

// Cloud paths the relayed routes call, prefixed by the signed-in staff id.
constexpr const char* kBegin = "/1001/api/v1/backend/jifei/handover";
constexpr const char* kFinish = "/1001/api/v1/backend/jifei/post_handover";
constexpr const char* kCancel = "/1001/api/v1/backend/jifei/cancel_handover";

// Before sign-in each route answers 503 with a JSON error, reaches no cloud and posts no message.
TEST_F(charge_linkage_test, every_route_answers_503_before_sign_in_and_calls_nobody) {
  for (const char* route : {"/begin_handover", "/finish_handover", "/cancel_handover", "/process_orders"}) {
    auto reply = post(route, "{}");
    EXPECT_EQ(reply.status, 503) << route;
    EXPECT_EQ(reply.body, "{\"err\":\"收银台尚未登录\"}\n") << route;
    EXPECT_EQ(reply.content_type, "application/json") << route;
  }
  // Setting an empty ticket signs out again.
  linkage->set_staff_ticket("1001", "");
  EXPECT_EQ(post("/process_orders").status, 503) << "an empty ticket signs out";
  EXPECT_TRUE(cloud->received().empty());
  EXPECT_TRUE(messages.empty());
}

// Each case gives the cloud answer and the expected reply. Only a numeric status of 200 or 50002
// counts. For 200, the listed data members are copied (unlisted ones such as "extra" are dropped,
// a missing total_refund_num becomes null) and keys come out sorted. For 50002, the lists are
// counted: unpaid [1,2] gives 2, paid [] gives 0 and an absent paying gives 0. Booleans read as 0
// or 1, while a text status or a non-object is a parse failure.
TEST_F(charge_linkage_test, begin_handover_replies_from_the_cloud_answer) {
  const struct {
    const char* name;
    canned_answer answer;
    int status;
    std::string body;
    bool notifies;
  } cases[] = {
      {"finished",
       {200, R"({"status":200,"data":{"stock_list":[{"id":1}],"sales_list":[],"ignore_stock":1,
                 "total_sales_money":12.5,"total_refund_money":0,"total_money":12.5,"total_deliver_num":3,
                 "extra":"dropped"}})"},
       200,
       "{\"err\":\"成功\",\"ignore_stock\":1,\"sales_list\":[],\"status\":200,\"stock_list\":[{\"id\":1}],"
       "\"total_deliver_num\":3,\"total_money\":12.5,\"total_refund_money\":0,\"total_refund_num\":null,"
       "\"total_sales_money\":12.5}\n",
       true},
      {"unsettled orders",
       {200, R"({"status":50002,"msg_list":{"unpaid":[1,2],"paid":[]}})"},
       200,
       "{\"err\":\"成功\",\"paid\":0,\"paying\":0,\"status\":50002,\"unpaid\":2}\n",
       true},
      {"unknown status", {200, R"({"status":40001})"}, 500, "{\"err\":\"异常的业务错误码\"}\n", false},
      {"cloud error", {502, "bad gateway"}, 500, "{\"err\":\"业务处理失败\"}\n", false},
      {"not json", {200, "<html>"}, 500, "{\"err\":\"业务处理失败\"}\n", false},
      {"status as text", {200, R"({"status":"200"})"}, 500, "{\"err\":\"业务处理失败\"}\n", false},
      {"not an object", {200, "[1]"}, 500, "{\"err\":\"业务处理失败\"}\n", false},
      {"no status", {200, "{}"}, 500, "{\"err\":\"异常的业务错误码\"}\n", false},
      {"null", {200, "null"}, 500, "{\"err\":\"异常的业务错误码\"}\n", false},
      {"status true reads as 1", {200, R"({"status":true})"}, 500, "{\"err\":\"异常的业务错误码\"}\n", false},
      {"status false reads as 0", {200, R"({"status":false})"}, 500, "{\"err\":\"异常的业务错误码\"}\n", false},
      {"nested too deep", {200, deeply_nested()}, 500, "{\"err\":\"业务处理失败\"}\n", false},
  };
  // Both outcomes that succeed post wparam 1; every failure posts nothing.
  sign_in();
  for (const auto& c : cases) {
    cloud->answer(kBegin, c.answer);
    messages.clear();
    auto reply = post("/begin_handover");
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.content_type, "application/json") << c.name;
    EXPECT_EQ(messages, c.notifies ? std::vector<WPARAM>{1} : std::vector<WPARAM>{}) << c.name;
  }
  auto received = cloud->received();
  // Every case, failed ones included, made exactly one cloud call, with the ticket and an empty
  // body.
  ASSERT_EQ(received.size(), std::size(cases));
  EXPECT_EQ(received[0].ticket, "TICKET-abcdef");
  EXPECT_EQ(received[0].content_type, "application/json");
  EXPECT_EQ(received[0].body, "");
  EXPECT_EQ(received[0].path, kBegin);
}

// The cloud body keeps only actual_stock from the request. remain_money is always sent as 0 (99 in
// the request is dropped) and both remarks are fixed. An empty request sends [], while {} or null
// sends null.
TEST_F(charge_linkage_test, finish_handover_sends_the_counted_stock_and_fixed_remarks) {
  const struct {
    const char* name;
    std::string request;
    std::string cloud_body;
  } cases[] = {
      {"empty request", "",
       "{\"actual_stock\":[],\"remain_money\":0,\"remark\":\"云计费联动交班\",\"stock_remark\":\"云计费联动盘点\"}\n"},
      {"counted stock", R"({"actual_stock":[{"id":7,"num":2}],"remain_money":99})",
       "{\"actual_stock\":[{\"id\":7,\"num\":2}],\"remain_money\":0,\"remark\":\"云计费联动交班\","
       "\"stock_remark\":\"云计费联动盘点\"}\n"},
      {"no stock member", "{}",
       "{\"actual_stock\":null,\"remain_money\":0,\"remark\":\"云计费联动交班\",\"stock_remark\":\"云计费联动盘点\"}\n"},
      {"null", "null",
       "{\"actual_stock\":null,\"remain_money\":0,\"remark\":\"云计费联动交班\",\"stock_remark\":\"云计费联动盘点\"}\n"},
  };
  sign_in();
  // The cloud's reply body is ignored; a 200 alone means success.
  cloud->answer(kFinish, {200, "ignored"});
  for (const auto& c : cases) {
    auto reply = post("/finish_handover", c.request);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body, "{\"err\":\"成功\"}\n") << c.name;
    EXPECT_EQ(cloud->received().back().body, c.cloud_body) << c.name;
    EXPECT_EQ(cloud->received().back().path, kFinish) << c.name;
  }
  // One wparam 2 per successful call, four cases in all.
  EXPECT_EQ(messages, (std::vector<WPARAM>{2, 2, 2, 2}));
}

// Unparsable, non-object or over-deep bodies, including one too deep only inside actual_stock, get
// 400 before any cloud call. Each one writes exactly one input-param log line.
TEST_F(charge_linkage_test, finish_handover_refuses_a_body_that_is_no_json_object) {
  sign_in();
  const std::string bodies[] = {"{", "[1,2]", deeply_nested(),
                                R"({"actual_stock":)" + deeply_nested() + "}"};
  for (const std::string& body : bodies) {
    auto reply = post("/finish_handover", body);
    EXPECT_EQ(reply.status, 400) << body.substr(0, 20);
    EXPECT_EQ(reply.body, "{\"err\":\"输入参数错误\"}\n") << body.substr(0, 20);
  }
  EXPECT_TRUE(cloud->received().empty());
  EXPECT_TRUE(messages.empty());
  size_t logged = 0;
  const std::string text = log_text();
  // Counts occurrences; ++at steps past each match so the same one is not found again.
  for (size_t at = 0; (at = text.find("[error] finish_handover interface failed for input param.\n", at)) !=
                      std::string::npos;
       ++at) {
    ++logged;
  }
  EXPECT_EQ(logged, std::size(bodies));
}

// No route takes a form: a multipart body reaches the route as it was sent (here no JSON), never
// split into parts by the request parser, whose part reader would take a call per byte of a
// part's header line on the connection's thread.
TEST_F(charge_linkage_test, a_multipart_body_is_read_whole_on_small_thread_stacks) {
  // The 4000 spaces lengthen the part's header line, and small_default_stacks shrinks the stacks
  // of threads created while it lives. Both spellings of the media type must be treated alike.
  sign_in();
  const test_support::small_default_stacks small_stacks;
  for (const char* type : {"multipart/form-data", "Multipart/Form-Data"}) {
    const std::string body = "--XX\r\nContent-Disposition: form-data; name=\"actual_stock\"" + std::string(4000, ' ') +
                             "\r\n\r\n[]\r\n--XX--\r\n";
    cashier_test::raw_connection connection(linkage->bound_port());
    ASSERT_TRUE(connection.send_text("POST /finish_handover HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                     std::string(type) + "; boundary=XX\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    const std::string answer = connection.read_text(10000);
    EXPECT_EQ(cashier_test::status_of(answer), 400) << type;
    EXPECT_TRUE(answer.ends_with("{\"err\":\"输入参数错误\"}\n")) << type << ": " << answer;
  }
  EXPECT_TRUE(cloud->received().empty());
}

// Exactly 1 MiB is accepted and one byte more is refused with 413; only the accepted body reaches
// the cloud and posts wparam 2.
TEST_F(charge_linkage_test, request_bodies_over_one_mebibyte_are_refused_before_any_route) {
  sign_in();
  cloud->answer(kFinish, {200, ""});
  const struct {
    size_t size;
    int status;
  } cases[] = {{1024 * 1024, 200}, {1024 * 1024 + 1, 413}, {8 * 1024 * 1024, 413}};
  for (const auto& c : cases) {
    // A JSON object of exactly `size` bytes.
    const std::string body = R"({"actual_stock":[],"pad":")" + std::string(c.size - 28, 'x') + "\"}";
    ASSERT_EQ(body.size(), c.size);
    EXPECT_EQ(post("/finish_handover", body).status, c.status) << c.size;
  }
  EXPECT_EQ(cloud->received().size(), 1u);
  EXPECT_EQ(messages, std::vector<WPARAM>{2});
}

// The shared helper sends oversized bodies in other framings (length and chunked); none may reach
// a route.
TEST_F(charge_linkage_test, request_bodies_over_one_mebibyte_are_refused_as_they_arrive_whatever_their_framing) {
  sign_in();
  test_support::expect_oversized_bodies_refused(linkage->bound_port(), "/finish_handover", 1024 * 1024);
  EXPECT_TRUE(cloud->received().empty());
  EXPECT_TRUE(messages.empty());
}

// A billing program that posts without Content-Length and Transfer-Encoding (curl -X POST)
// sends no body: it gets the same answer as with "Content-Length: 0", and the connection
// stays usable for the next request.
TEST_F(charge_linkage_test, a_post_without_length_or_transfer_coding_has_an_empty_body) {
  // The answer ends with the blank line after the headers followed by the not-signed-in JSON body.
  const std::string expected = "\r\n\r\n{\"err\":\"收银台尚未登录\"}\n";
  for (const char* route : {"/begin_handover", "/finish_handover", "/cancel_handover", "/process_orders"}) {
    // No framing headers and "Content-Length: 0" must behave the same. Two requests on one
    // connection show that it stays open after the first.
    for (const std::string framing : {"", "Content-Length: 0\r\n"}) {
      cashier_test::raw_connection connection(linkage->bound_port());
      for (int request = 0; request < 2; ++request) {
        ASSERT_TRUE(connection.send_text(std::string("POST ") + route + " HTTP/1.1\r\nHost: 127.0.0.1:16505\r\n" +
                                         "User-Agent: curl/7.88.1\r\nAccept: */*\r\n" + framing + "\r\n"));
        const std::string answer = connection.read_until(expected, 3000);
        EXPECT_EQ(cashier_test::status_of(answer), 503) << route << " [" << framing << "] " << request;
        EXPECT_TRUE(answer.ends_with(expected)) << route << " [" << framing << "] " << request;
      }
    }
  }
  EXPECT_TRUE(cloud->received().empty());
}

// cancel_handover relays with an empty body and posts 3; process_orders accepts any body, posts 4
// and calls no cloud.
TEST_F(charge_linkage_test, cancel_and_process_orders_notify_the_main_window) {
  sign_in();
  cloud->answer(kCancel, {200, ""});
  EXPECT_EQ(post("/cancel_handover").body, "{\"err\":\"成功\"}\n");
  EXPECT_EQ(post("/process_orders", "anything").body, "{\"err\":\"成功\"}\n");
  EXPECT_EQ(messages, (std::vector<WPARAM>{3, 4}));
  auto received = cloud->received();
  ASSERT_EQ(received.size(), 1u) << "process_orders makes no cloud call";
  EXPECT_EQ(received[0].path, kCancel);
  EXPECT_EQ(received[0].body, "");
}

// Any non-200 cloud status becomes 500 with no window message.
TEST_F(charge_linkage_test, relayed_routes_report_cloud_failures) {
  sign_in();
  cloud->answer(kFinish, {403, ""});
  cloud->answer(kCancel, {500, ""});
  EXPECT_EQ(post("/finish_handover").status, 500);
  EXPECT_EQ(post("/cancel_handover").body, "{\"err\":\"业务处理失败\"}\n");
  EXPECT_TRUE(messages.empty());
}

// The cloud answers with a 302 to another origin. The relay reports failure, and the other server
// receives nothing, so the ticket goes nowhere else.
TEST_F(charge_linkage_test, a_redirect_to_another_host_is_not_followed_with_the_ticket) {
  sign_in();
  fake_cloud elsewhere(*pki);
  elsewhere.answer(kCancel, {200, ""});
  cloud->answer(kCancel, {302, "", elsewhere.origin() + kCancel});
  auto reply = post("/cancel_handover");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "{\"err\":\"业务处理失败\"}\n");
  EXPECT_TRUE(elsewhere.received().empty());
  EXPECT_TRUE(messages.empty());
}

// A request carrying an Origin header is refused with 403 even when signed in, and posts nothing.
TEST_F(charge_linkage_test, requests_from_web_pages_are_refused) {
  sign_in();
  auto reply = post("/process_orders", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(messages.empty());
}

// Routes exist only for POST, so a GET falls through to the server's 404 and calls no cloud.
TEST_F(charge_linkage_test, other_methods_get_the_server_default) {
  sign_in();
  httplib::Client client("127.0.0.1", linkage->bound_port());
  auto result = client.Get("/begin_handover");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_TRUE(cloud->received().empty());
}

// While the helper holds slow or idle connections, the probe must still get the not-signed-in 503
// within the given limit.
TEST_F(charge_linkage_test, slow_and_idle_connections_do_not_keep_new_clients_waiting) {
  test_support::expect_served_while_held(linkage->bound_port(), [&](std::chrono::milliseconds limit) {
    httplib::Client client("127.0.0.1", linkage->bound_port());
    client.set_read_timeout(limit);
    auto result = client.Post("/process_orders", "", "application/json");
    return result && result->status == 503;
  });
}

// 100 bodies of 0.9 MiB: at most four are held at once (the others are answered 503), and a
// normal request still fits beside them.
TEST_F(charge_linkage_test, a_burst_of_bodies_under_the_cap_is_held_within_the_budget) {
  // No sign-in here, so a normal request answering 503 shows it was served beside the held bodies
  // of 0.9 MiB each.
  test_support::expect_body_burst_held_within(linkage->bound_port(), "/finish_handover", 9 * 1024 * 1024 / 10,
                                              32 * 1024 * 1024,
                                              [&] { return post("/process_orders", "{}").status == 503; });
  EXPECT_TRUE(cloud->received().empty());
}

// Four bodies that fill the budget and then trickle in a byte a second are cut off, and the
// budget they held takes other bodies again.
TEST_F(charge_linkage_test, bodies_that_trickle_in_are_cut_off_and_give_the_budget_back) {
  sign_in();
  // 1 KiB under the 1 MiB cap. The chunk size line declares near_cap bytes but only near_cap - 100
  // are sent, so each body stays unfinished and keeps its share of the budget.
  const size_t near_cap = 1024 * 1024 - 1024;
  std::vector<std::unique_ptr<cashier_test::raw_connection>> trickling;
  for (int i = 0; i < 4; ++i) {
    trickling.push_back(std::make_unique<cashier_test::raw_connection>(linkage->bound_port()));
    char size_line[32];
    // Chunk sizes are hexadecimal, hence %zx.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", near_cap);
    ASSERT_TRUE(trickling.back()->send_text("POST /process_orders HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n" + std::string(size_line) +
                                            std::string(near_cap - 100, 'x')));
  }
  // A probe that came before the server read them would take the budget from the last one.
  ASSERT_TRUE(test_support::wait_until([&] {
    return std::all_of(trickling.begin(), trickling.end(), [](auto& connection) { return connection->taken_in_by_peer(); });
  })) << "the server reads the four bodies";
  std::atomic<bool> stop{false};
  // Sends one byte per connection each second, so the bodies keep moving without ever finishing.
  std::thread trickle([&] {
    while (!stop) {
      for (auto& connection : trickling) connection->send_text("x");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  // While the four are held, this body does not fit beside them (503); once they are cut
  // off, it does.
  const std::string half = "{\"pad\":\"" + std::string(512 * 1024, 'y') + "\"}";
  EXPECT_TRUE(test_support::wait_until([&] { return post("/process_orders", half).status == 200; }))
      << "the trickling bodies are cut off";
  stop = true;
  trickle.join();
  for (auto& connection : trickling) {
    // Answered 408 and closed; the answer may be lost to a reset, as bytes were still coming.
    connection->read_text(5000);
    char byte;
    // A non-blocking read returns 0 on an orderly close or an error on a reset; EAGAIN would mean
    // the connection is still open.
    const ssize_t got = recv(connection->descriptor(), &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN)) << "the connection is closed";
  }
}

// After the framing errors the server must still answer a normal request.
TEST_F(charge_linkage_test, doubtful_framing_is_answered_400_at_once_and_the_connection_closed) {
  test_support::expect_framing_errors_refused(linkage->bound_port(), "/process_orders", true);
  EXPECT_EQ(post("/process_orders").status, 503);
}

TEST_F(charge_linkage_test, many_idle_connections_keep_no_request_waiting) {
  test_support::expect_served_during_flood(linkage->bound_port(), "127.0.0.1", [&] {
    httplib::Client client("127.0.0.1", linkage->bound_port());
    client.set_read_timeout(std::chrono::seconds(3));
    auto result = client.Post("/process_orders", "", "application/json");
    return result && result->status == 503;
  });
}

// Needs root to act as another account; otherwise the test is skipped.
TEST_F(charge_linkage_test, another_account_holds_at_most_64_connections_and_never_the_programs_own) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "acting as another account needs root";
  test_support::expect_other_account_limited_and_own_served(linkage->bound_port(), [&] {
    httplib::Client client("127.0.0.1", linkage->bound_port());
    client.set_read_timeout(std::chrono::seconds(3));
    auto result = client.Post("/process_orders", "", "application/json");
    return result && result->status == 503;
  });
}

// The helper is given these paths and content. Afterwards the server must still answer normally.
TEST_F(charge_linkage_test, hostile_requests_are_refused_and_the_server_goes_on) {
  folder.write_file("served/x", "");
  folder.write_file("secret.txt", "linkage-secret");
  test_support::expect_hostile_requests_refused(linkage->bound_port(),
                                                {folder.file("served"), "/", folder.file("secret.txt")});
  EXPECT_EQ(post("/process_orders").status, 503);
}

// Fixture variant that rebuilds the server with another cloud URL and CA file.
class charge_linkage_cloud_test : public charge_linkage_test {
 protected:
  // The routes with the cloud address replaced (read when the server is built).
  void rebuild_with(const std::string& url, const std::string& ca_file) {
    // The old server is destroyed before the config is rewritten, because the new one reads it
    // when built. start's result is not checked here.
    linkage.reset();
    folder.write_file("config/config.ini", "[cloud]\nurl=" + url + "\nca_file=" + ca_file + "\n");
    linkage.emplace(0);
    linkage->set_main_window(main_window);
    linkage->start();
    sign_in();
  }
};

// Each configuration must end in 504 and an error log line with its cause. The call must finish
// within the outbound short-call deadline plus a scaled 3 seconds and grow memory by less than the
// 64 MiB bound. The fake cloud must receive nothing; with the other authority's CA, TLS fails
// before any request is sent.
TEST_F(charge_linkage_cloud_test, an_unreachable_untrusted_or_misbehaving_cloud_answers_504_with_the_cause) {
  using test_support::hostile_t;
  test_support::test_pki other(folder.file("other"));
  test_support::hostile_server trickling(hostile_t::trickle_head, &*pki);
  test_support::hostile_server endless(hostile_t::endless_chunked, &*pki);
  const struct {
    const char* name;
    std::string url;
    std::string ca_file;
    const char* cause;
  } cases[] = {
      {"closed port", "https://127.0.0.1:1", pki->ca_cert().string(), ": connect."},
      {"certificate of another authority", cloud->origin(), other.ca_cert().string(), ": TLS verification."},
      {"no address configured", "", "", "[error] cloud service not configured: no [cloud] url in config.ini.\n"},
      {"a head trickling in", trickling.origin(), pki->ca_cert().string(), ": time-out."},
      {"an endless answer", endless.origin(), pki->ca_cert().string(), ": size."},
  };
  for (const auto& c : cases) {
    rebuild_with(c.url, c.ca_file);
    cloud->answer(kBegin, {200, R"({"status":200})"});
    const test_support::memory_peak_meter memory;
    const auto started = std::chrono::steady_clock::now();
    auto reply = post("/begin_handover");
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              zorvik::outbound::short_call_deadline + test_support::scaled(std::chrono::seconds(3)))
        << c.name;
    EXPECT_LT(memory.growth(), test_support::memory_bound(64u << 20)) << c.name;
    EXPECT_EQ(reply.status, 504) << c.name;
    EXPECT_EQ(reply.body, "{\"err\":\"访问中心接口失败\"}\n") << c.name;
    // log_text destroys the server, and rebuild_with's next reset finds it already gone. Removing
    // the log folder gives each case a fresh log.
    const std::string log = log_text();
    EXPECT_NE(log.find("[error] begin_handover interface failed for visit idc.\n"), std::string::npos) << c.name;
    EXPECT_NE(log.find(c.cause), std::string::npos) << c.name << "\n" << log;
    std::filesystem::remove_all(folder.path() / "log");
  }
  EXPECT_TRUE(cloud->received().empty());
  EXPECT_TRUE(messages.empty());
}

// Stopping the server (the quit) ends a relay to a cloud that holds its answer at once, not at
// the relay's deadline.
TEST_F(charge_linkage_cloud_test, stopping_ends_a_relay_under_way) {
  // A server that takes the request and never answers.
  test_support::hostile_server silent(test_support::hostile_t::silent, &*pki);
  rebuild_with(silent.origin(), pki->ca_cert().string());
  auto call = std::async(std::launch::async, [port = linkage->bound_port()] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(40));
    return client.Post("/begin_handover", "", "application/json");
  });
  // Stops the server only once the relay's request has reached the silent server.
  ASSERT_TRUE(test_support::wait_until([&] { return silent.requests() == 1; }));
  // stop must end the relay at once; the log records the cause as ": stopped.".
  linkage->stop();
  call.wait();
  const std::string log = log_text();
  EXPECT_NE(log.find("[error] begin_handover interface failed for visit idc.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": stopped."), std::string::npos) << log;
}

// Drives each outcome once and then checks that each one wrote its line.
TEST_F(charge_linkage_test, each_outcome_writes_its_line) {
  for (const char* route : {"/begin_handover", "/finish_handover", "/cancel_handover", "/process_orders"}) {
    post(route);
  }
  sign_in();
  post("/finish_handover", "{");
  for (const auto& [answer, cloud_path, route] :
       {std::tuple{canned_answer{502, ""}, kBegin, "/begin_handover"},
        std::tuple{canned_answer{200, "<html>"}, kBegin, "/begin_handover"},
        std::tuple{canned_answer{200, R"({"status":40001})"}, kBegin, "/begin_handover"},
        std::tuple{canned_answer{200, R"({"status":true})"}, kBegin, "/begin_handover"},
        std::tuple{canned_answer{200, R"({"status":200})"}, kBegin, "/begin_handover"},
        std::tuple{canned_answer{403, ""}, kFinish, "/finish_handover"},
        std::tuple{canned_answer{200, ""}, kFinish, "/finish_handover"},
        std::tuple{canned_answer{500, ""}, kCancel, "/cancel_handover"},
        std::tuple{canned_answer{200, ""}, kCancel, "/cancel_handover"}}) {
    cloud->answer(cloud_path, answer);
    post(route);
  }
  post("/process_orders");
  // The encoded newline (%0A) in the path is logged as text, so the forged "[error]" part stays
  // inside the refused line.
  EXPECT_EQ(post("/process_orders%0A[error] forged", "", {{"Origin", "null"}}).status, 403);

  const std::string text = log_text();
  for (const char* line : {
           "[info] charge linkage server start.\n",
           "[error] begin_handover interface failed for no login.\n",
           "[error] finish_handover interface failed for no login.\n",
           "[error] cancel_handover interface failed for no login.\n",
           "[error] process_orders interface failed for no login.\n",
           "[error] finish_handover interface failed for input param.\n",
           "[error] begin_handover interface failed for visit idc, code=502.\n",
           "[error] begin_handover interface failed for parse idc resonse.\n",
           "[error] begin_handover interface failed for unknown idc status, status=40001.\n",
           "[error] begin_handover interface failed for unknown idc status, status=1.\n",
           "[info] begin_handover interface execute success.\n",
           "[error] finish_handover interface failed for visit idc, code=403.\n",
           "[info] finish_handover interface execute success.\n",
           "[error] cancel_handover interface failed for visit idc, code=500.\n",
           "[info] cancel_handover interface execute success.\n",
           "[info] process_orders interface execute success.\n",
           "[error] refused /process_orders%0A[error] forged from origin null.\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("\n[error] forged"), std::string::npos) << "a request cannot start a line of its own";
}

// Any local process can send requests at will: a flood writes the first lines of the interval,
// each at most 4 KiB, and one count of the others.
TEST_F(charge_linkage_test, a_flood_of_requests_writes_few_short_lines_and_their_count) {
  // The path is max_request_target_bytes long ("/" plus max - 1 bytes). It is refused for its
  // Origin and logs the first line of the interval. The 299 unsigned cancels follow it.
  httplib::Client client("127.0.0.1", linkage->bound_port());
  ASSERT_TRUE(client.Post("/" + std::string(zorvik::http_server_t::max_request_target_bytes - 1, 'p'), {{"Origin", "null"}},
                          "", "application/json"));
  for (int i = 0; i < 299; ++i) ASSERT_TRUE(client.Post("/cancel_handover", "", "application/json"));
  const std::string text = log_text();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("cancel_handover interface failed for no login.", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  // 1 refused line plus 19 cancel lines shows 20 lines; the other 299 - 19 = 280 appear only as a
  // count.
  EXPECT_EQ(lines, 19u);
  EXPECT_NE(text.find("[warning] charge linkage requests: 280 more lines not shown\n"), std::string::npos) << text;
  const auto refused = text.find("[error] refused /ppp");
  ASSERT_NE(refused, std::string::npos);
  // The refused line, long path included, stays under 4200 bytes.
  EXPECT_LT(text.find('\n', refused) - refused, 4200u);
}

// Only the ticket's tail is logged: "9876" appears, "SECRET-TICKET" never does.
TEST_F(charge_linkage_test, the_log_names_events_but_never_shows_the_ticket) {
  linkage->set_staff_ticket("1001", "SECRET-TICKET-9876");
  post("/process_orders");
  const std::string text = log_text();
  EXPECT_NE(text.find("[info] charge linkage initialize."), std::string::npos);
  EXPECT_NE(text.find("[info] charge linkage set staff id=1001, ticket="), std::string::npos);
  EXPECT_NE(text.find("9876"), std::string::npos);
  EXPECT_EQ(text.find("SECRET-TICKET"), std::string::npos);
  EXPECT_NE(text.find("[info] process_orders interface execute success."), std::string::npos);
  EXPECT_NE(text.find("[info] charge linkage server stop."), std::string::npos);
}

}  // namespace

// The image server over a real loopback socket, serving a material folder of the test.
#include "app_olvane/ad_image_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win/core/system_info.h"
#include "tests/support/captured_log.h"
#include "tests/support/held_connections.h"
#include "tests/support/held_port.h"
#include "tests/support/hostile_requests.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

// A picture of several send pieces and an odd tail.
std::string big_picture() {
  // 200 KiB plus 7 bytes; each byte is index × 13 mod 256, so a dropped, repeated or shifted piece
  // changes the content (byte 20 is 260 mod 256 = 4).
  std::string bytes(200 * 1024 + 7, '\0');
  for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index * 13 % 256);
  return bytes;
}

// A port nobody listens on right now.
int free_port() { return test_support::held_port(AF_INET, 0).port(); }

class ad_image_server_test : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    // The server is started on ad1 only. secret.png sits in materials/ but outside ad1, so any
    // path out of /ad1/ would reach it. ad2 exists on disk to show that a material not chosen is
    // not served. 1.png holds a NUL byte to check that the bytes are sent whole.
    app_dir.write_file("materials/ad1/1.png", std::string("\x89PNG\0data", 9));
    app_dir.write_file("materials/ad1/sub/2.jpg", "jpeg");
    app_dir.write_file("materials/ad1/big.png", big_picture());
    app_dir.write_file("materials/ad1/empty.png", "");
    app_dir.write_file("materials/secret.png", "secret");
    app_dir.write_file("materials/ad2/1.png", "two");
    server.start(port, app_dir.file("materials"), "ad1");
  }

  // The raw answer to a GET of `target`, sent as it stands.
  std::string get(const std::string& target) {
    cashier_test::raw_connection connection(port);
    // Connection: close has the server end the connection after its one answer.
    connection.send_text("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return connection.read_text();
  }

  // Declared before server, which takes its callback at construction, so it outlives the server.
  test_support::captured_log_t log;
  const int port = free_port();
  ad_image_server_t server{log.callback()};
};

std::string body_of(const std::string& answer) {
  // Everything after the first blank line; "" when the answer has no header end, as when no answer
  // came at all.
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST_F(ad_image_server_test, answers_each_request_as_the_table_says) {
  struct row {
    std::string target;
    std::string status;
    std::string body;
    std::string type;
  };
  // Rows with an empty type skip the Content-Type check, but their body is still compared, so
  // those refusals must carry no body. The 4000- and 5000-character names fall on either side of
  // the target length at which 404 becomes 414.
  const row rows[] = {
      {"/ad1/1.png", "200", std::string("\x89PNG\0data", 9), "image/png"},
      {"/ad1/sub/2.jpg", "200", "jpeg", "image/png"},
      {"/ad1/big.png", "200", big_picture(), "image/png"},
      {"/ad1/empty.png", "200", "", "image/png"},
      {"/ad1/missing.png", "404", "Image not found", "text/plain"},
      {"/ad1/sub", "500", "Error reading image file", "text/plain"},
      {"/ad2/1.png", "404", "", ""},
      {"/", "404", "", ""},
      {"/ad1/../secret.png", "404", "", ""},
      {"/ad1/%2e%2e/secret.png", "404", "", ""},
      {"/ad1/sub/%2E%2E/%2e%2e/secret.png", "404", "", ""},
      {"/ad1/1.png%00", "404", "", ""},
      {"/ad1/" + std::string(4000, 'a'), "404", "", ""},
      {"/ad1/" + std::string(5000, 'a'), "414", "", ""},
      {"/ad1", "404", "", ""},
      {"/ad10/1.png", "404", "", ""},
  };
  for (const auto& [target, status, body, type] : rows) {
    const std::string answer = get(target);
    // Twelve characters: "HTTP/1.1 " plus the three-digit status.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + status) << target;
    EXPECT_EQ(body_of(answer), body) << target;
    if (!type.empty()) {
      EXPECT_NE(answer.find("Content-Type: " + type), std::string::npos) << target;
    }
  }
  // The miss is logged with the canonical full path, so the expected line resolves the folder the
  // same way.
  EXPECT_TRUE(log.has(logger::level_t::error,
                      "can not find image:" + (fs::canonical(app_dir.file("materials/ad1")) / "missing.png").string()));
}

// Any local process can ask at will: a flood writes the first lines of the interval only.
TEST_F(ad_image_server_test, a_flood_of_requests_for_missing_pictures_writes_few_lines) {
  // 100 different missing names, each one a miss, against the 20 lines expected.
  for (int i = 0; i < 100; ++i) get("/ad1/missing" + std::to_string(i) + ".png");
  std::size_t lines = 0;
  for (const auto& line : log.lines()) lines += line.text.starts_with("can not find image:");
  EXPECT_EQ(lines, 20u);
}

TEST_F(ad_image_server_test, hostile_requests_are_refused_and_the_server_goes_on) {
  test_support::expect_hostile_requests_refused(
      port, {app_dir.file("materials/ad1"), "/ad1/", app_dir.file("materials/secret.png")});
  EXPECT_EQ(body_of(get("/ad1/1.png")), std::string("\x89PNG\0data", 9));
}

// No route takes a body: a chunked one is answered as the route answers without being read.
TEST_F(ad_image_server_test, request_bodies_are_refused_and_none_is_read_whatever_their_framing) {
  test_support::expect_oversized_bodies_refused(port, "/ad1/1.png", zorvik::http_server_t::default_max_body_bytes, 404);
  EXPECT_EQ(body_of(get("/ad1/1.png")), std::string("\x89PNG\0data", 9));
}

TEST_F(ad_image_server_test, a_burst_of_bodies_under_the_cap_holds_no_body_memory) {
  test_support::expect_body_burst_held_within(port, "/ad1/1.png", zorvik::http_server_t::default_max_body_bytes * 9 / 10,
                                              32 * 1024 * 1024, [&] { return body_of(get("/ad1/big.png")) == big_picture(); });
}

TEST_F(ad_image_server_test, doubtful_framing_is_answered_400_at_once_and_the_connection_closed) {
  test_support::expect_framing_errors_refused(port, "/ad1/1.png");
  EXPECT_EQ(body_of(get("/ad1/1.png")), std::string("\x89PNG\0data", 9));
}

// Pictures are answered in ranges as the file server answers files (its tests hold the cases).
TEST_F(ad_image_server_test, ranges_of_a_picture_never_answer_more_than_the_picture) {
  // One open range and 1000 more, 1001 in all, each covering the whole picture; the body must be
  // the picture once.
  std::string thousand_whole_pictures = "bytes=0-";
  for (int i = 0; i < 1000; ++i) thousand_whole_pictures += ",0-";
  // The nine one-byte ranges are expected as a plain 200 with the whole picture, not as nine
  // parts.
  const struct {
    std::string range;
    std::string status;
    std::string body;
  } cases[] = {
      {"bytes=100-199", "206", big_picture().substr(100, 100)},
      {thousand_whole_pictures, "206", big_picture()},
      {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16", "200", big_picture()},
  };
  for (const auto& c : cases) {
    cashier_test::raw_connection connection(port);
    connection.send_text("GET /ad1/big.png HTTP/1.1\r\nHost: x\r\nRange: " + c.range + "\r\nConnection: close\r\n\r\n");
    const std::string answer = connection.read_text();
    // Only the first 40 characters label a failure, since the long range is 8 + 3 × 1000 = 3008
    // characters.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.range.substr(0, 40);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200 KiB; the size is printed
    // instead.
    EXPECT_TRUE(body_of(answer) == c.body) << c.range.substr(0, 40) << ": " << body_of(answer).size() << " bytes";
  }
}

TEST_F(ad_image_server_test, many_idle_connections_keep_no_request_waiting) {
  test_support::expect_served_during_flood(port, "127.0.0.1", [&] { return body_of(get("/ad1/big.png")) == big_picture(); });
}

TEST_F(ad_image_server_test, slow_and_idle_connections_do_not_keep_new_clients_waiting) {
  test_support::expect_served_while_held(port, [&](std::chrono::milliseconds limit) {
    cashier_test::raw_connection connection(port);
    connection.send_text("GET /ad1/big.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return body_of(connection.read_text(static_cast<int>(limit.count()))) == big_picture();
  });
}

TEST_F(ad_image_server_test, another_account_holds_at_most_64_connections_and_never_the_programs_own) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "acting as another account needs root";
  test_support::expect_other_account_limited_and_own_served(port, [&] { return body_of(get("/ad1/big.png")) == big_picture(); });
}

TEST_F(ad_image_server_test, listens_on_the_loopback_address_only) {
  bool found = false;
  // Only rows listening on the test's port count, and at least one must exist; the table gives
  // addresses in network order, hence htonl.
  for (const auto& row : win::get_tcp_table()) {
    if (row.local_port != port || row.state != win::tcp_state_listen) continue;
    found = true;
    EXPECT_EQ(row.local_address, htonl(INADDR_LOOPBACK));
  }
  EXPECT_TRUE(found);
}

TEST_F(ad_image_server_test, a_restart_serves_the_new_material_only_and_never_hangs) {
  // Even rounds start ad2 and odd rounds ad1; round 39 is odd, so ad1 is left running and ad2 must
  // answer 404.
  for (int round = 0; round < 40; ++round) server.start(port, app_dir.file("materials"), round % 2 ? "ad1" : "ad2");
  EXPECT_EQ(body_of(get("/ad1/1.png")), std::string("\x89PNG\0data", 9));
  EXPECT_EQ(get("/ad2/1.png").substr(0, 12), "HTTP/1.1 404");
}

TEST_F(ad_image_server_test, a_name_with_regular_expression_characters_is_served_as_it_stands) {
  // As a regular expression a+(b) would match aab, so the decoy folder aab) must stay unreachable;
  // "[" alone is not even a valid pattern.
  app_dir.write_file("materials/a+(b)/1.png", "ab");
  app_dir.write_file("materials/aab)/1.png", "wrong");
  server.start(port, app_dir.file("materials"), "a+(b)");
  EXPECT_EQ(body_of(get("/a+(b)/1.png")), "ab");
  EXPECT_EQ(get("/aab)/1.png").substr(0, 12), "HTTP/1.1 404");
  server.start(port, app_dir.file("materials"), "[");
  EXPECT_EQ(get("/[/1.png").substr(0, 12), "HTTP/1.1 404");
}

TEST_F(ad_image_server_test, a_port_held_by_another_program_fails_the_start_and_a_later_start_serves) {
  // The port stays bound by `other`, so the start fails, and the empty reply shows that nothing
  // answers on `port` afterwards.
  test_support::held_port other(AF_INET, 0);
  server.start(other.port(), app_dir.file("materials"), "ad1");
  EXPECT_EQ(get("/ad1/1.png").substr(0, 12), "");
  // A later start on the free port serves again, now ad2.
  server.start(port, app_dir.file("materials"), "ad2");
  EXPECT_EQ(body_of(get("/ad2/1.png")), "two");
}

}  // namespace

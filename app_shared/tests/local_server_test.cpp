#include "app_shared/local_server.h"
#include "app_shared/http_listener/http_listener.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/raw_http.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "tests/support/child_process.h"
#include "tests/support/held_connections.h"
#include "tests/support/held_port.h"
#include "tests/support/other_user.h"
#include "tests/support/hostile_requests.h"
#include "tests/support/peak_memory.h"
#include "tests/support/refused_threads.h"
#include "tests/support/scoped_env.h"
#include "tests/support/time_scale.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/text_count.h"
#include "tests/support/wait_until.h"

namespace {

using cashier_test::raw_connection;
using cashier_test::raw_get_status;

TEST(public_path_test, pages_are_public_private_folders_and_escapes_are_not) {
  const struct {
    const char* path;
    bool is_public;
  } cases[] = {
      {"/html/index.html", true},
      {"/", true},
      {"/html/../index.html", true},
      {"/logo.png", true},
      {"/html/log/x", true},
      {"/log/app_cashier-20260101.log", false},
      {"/log", false},
      {"/config/config.ini", false},
      {"/Dump/cashier.dmp", false},
      {"/invoice/1.html", false},
      {"/recordfile/1.wav", false},
      {"/LOG/x", false},
      {"/dump/x", false},
      {"//log/x", false},
      {"/./config/x", false},
      {"/html/../log/x", false},
      {"/../secret.txt", false},
      {"/html/../../secret.txt", false},
      {"..", false},
      {"/html/\x01x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_path(c.path), c.is_public) << c.path;
  EXPECT_FALSE(is_public_path(std::string("/html\0/x", 8)));
}

// The file server's log of the day, as written so far.
std::string file_server_log(const test_support::temp_app_dir& app_dir) {
  logger::sink::flush_all_per_day_files();
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(app_dir.file("log"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("local_svr-", 0) == 0) log += app_dir.read_file("log/" + name);
  }
  return log;
}

class local_server_test : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    app_dir.write_file("secret.txt", "outside");
    app_dir.write_file("app/html/index.html", "<html>cashier</html>");
    app_dir.write_file("app/log/app_cashier-20260101.log", "ticket");
    app_dir.write_file("app/config/config.ini", "[log]\nlevel=1\n");
    app_dir.write_file("app/Dump/x.dmp", "dump");
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.file("app/").string()));
    server.start(port_text);
    ASSERT_GT(server.bound_port(), 0);
  }

  std::string port_text = "0";
  local_server_t server;
};

TEST_F(local_server_test, serves_the_main_page_from_the_executable_folder) {
  httplib::Client client("127.0.0.1", server.bound_port());
  auto result = client.Get("/html/index.html");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "<html>cashier</html>");
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
}

// Types come from the shared MIME database, whatever the letter case; two the database lacks
// keep the types the page engine needs.
TEST_F(local_server_test, answers_each_file_with_the_media_type_of_its_name) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"page.html", "text/html"},
      {"PAGE.HTM", "text/html"},
      {"captions.vtt", "text/vtt"},
      {"photo.avif", "image/avif"},
      {"page.xhtml", "application/xhtml+xml"},
      {"bundle.gz", "application/gzip"},
      {"bundle.tar", "application/x-tar"},
      {"style.css", "text/css"},
      {"app.js", "application/javascript"},
      {"logo.PNG", "image/png"},
      {"font.woff2", "font/woff2"},
      {"font.otf", "font/otf"},
      {"module.wasm", "application/wasm"},
      {"data.json", "application/json"},
      {"no_extension", "application/octet-stream"},
      {"odd.zzqx", "application/octet-stream"},
  };
  for (const auto& c : cases) app_dir.write_file(std::string("app/html/") + c.name, "x");
  httplib::Client client("127.0.0.1", server.bound_port());
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const auto result = client.Get(std::string("/html/") + c.name);
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->status, 200) << c.name;
      EXPECT_EQ(result->get_header_value("Content-Type"), c.type) << c.name << ", round " << round;
    }
  }
}

TEST_F(local_server_test, refuses_private_folders_and_paths_leaving_the_folder) {
  for (const std::string target :
       {"/log/app_cashier-20260101.log", "/config/config.ini", "/Dump/x.dmp", "/%6cog/app_cashier-20260101.log",
        "/html/..%2flog/app_cashier-20260101.log", "/html/%2e%2e/config/config.ini", "//config/config.ini",
        "/../secret.txt", "/%2e%2e/secret.txt", "/html/%2E%2E/%2E%2E/secret.txt", "/%2e%2e%2fsecret.txt"}) {
    int status = raw_get_status(server.bound_port(), target);
    EXPECT_TRUE(status == 404 || status == 400) << target << " answered " << status;
  }
  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/%69ndex.html"), 200);

  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/%0A[warning]forged"), 404);
  const std::string log = file_server_log(app_dir);
  EXPECT_NE(log.find("[info] start timing task...\n"), std::string::npos);
  EXPECT_LT(log.find("[info] start timing task...\n"), log.find("[info] start local server...\n"));
  EXPECT_NE(log.find("[warning] refused request for /config/config.ini.\n"), std::string::npos);
  EXPECT_NE(log.find("[warning] refused request for /html/%0A[warning]forged.\n"), std::string::npos);
  EXPECT_EQ(log.find("\n[warning]forged"), std::string::npos) << "a request cannot start a line of its own";
}

TEST(local_server_log_test, a_flood_of_refused_requests_writes_a_few_clipped_lines_and_their_count) {
  test_support::temp_app_dir app_dir;
  auto server = std::make_unique<local_server_t>();
  std::string port = "0";
  server->start(port);
  ASSERT_GT(server->bound_port(), 0);
  // As long as a request target may be.
  const std::string long_path = "/log/" + std::string(zorvik::http_server_t::max_request_target_bytes - 5, 'x');
  for (int i = 0; i < 300; ++i) ASSERT_EQ(raw_get_status(server->bound_port(), long_path), 404) << i;
  server.reset();
  const std::string log = file_server_log(app_dir);
  const size_t written = test_support::count_of(log, "refused request for /log/x");
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, 20u);
  EXPECT_NE(log.find("file server requests: " + std::to_string(300 - written) + " more lines not shown"), std::string::npos)
      << "the lines held back are counted";
  EXPECT_EQ(test_support::count_of(log, " ... (4117 bytes)"), written) << "each line is clipped";
  EXPECT_LT(log.size(), 100u * 1024);
}

TEST_F(local_server_test, symbolic_links_do_not_lead_out_of_the_folder_or_into_refused_folders) {
  namespace fs = std::filesystem;
  const fs::path app = app_dir.file("app");
  app_dir.write_file("app/html/sub/page.html", "<html>sub</html>");
  app_dir.write_file("outside/index.html", "outside");
  fs::create_symlink("../../secret.txt", app / "html/secret.txt");
  fs::create_symlink(app_dir.file("secret.txt"), app / "html/absolute.txt");
  fs::create_symlink("../log", app / "html/logs");
  fs::create_symlink(app / "config/config.ini", app / "html/config.ini");
  fs::create_symlink("../Dump", app / "html/DUMPS");
  fs::create_symlink(app_dir.file("outside"), app / "html/outside");
  fs::create_directories(app / "html/portal");
  fs::create_symlink("../../../secret.txt", app / "html/portal/index.html");
  fs::create_symlink("index.html", app / "html/same.html");
  fs::create_symlink("sub", app / "html/alias");
  fs::create_symlink("missing.html", app / "html/dangling.html");
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/html/secret.txt", 404},
      {"/html/absolute.txt", 404},
      {"/html/logs/app_cashier-20260101.log", 404},
      {"/html/config.ini", 404},
      {"/html/DUMPS/x.dmp", 404},
      {"/html/outside/index.html", 404},
      {"/html/outside/", 404},
      {"/html/portal/", 404},
      {"/html/same.html", 200},
      {"/html/alias/page.html", 200},
      {"/html/", 200},
      {"/html/dangling.html", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_get_status(server.bound_port(), c.target), c.status) << c.target;
  httplib::Client client("127.0.0.1", server.bound_port());
  auto same = client.Get("/html/same.html");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "<html>cashier</html>");
}

bool main_page_served(int port, std::chrono::seconds limit = std::chrono::seconds(3)) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(limit);
  auto result = client.Get("/html/index.html");
  return result && result->body == "<html>cashier</html>";
}

// 64 KiB whose every byte tells where it is.
std::string patterned_file() {
  std::string bytes(64 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

// A Range header of `count` ranges of `length` bytes, each starting `step` bytes after the last.
std::string spaced_ranges(int count, size_t length, size_t step) {
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) {
    if (i > 0) header += ',';
    header += std::to_string(i * step) + "-" + std::to_string(i * step + length - 1);
  }
  return header;
}

TEST_F(local_server_test, byte_ranges_are_merged_bounded_and_never_answer_more_than_the_file) {
  const std::string file = patterned_file();
  const size_t size = file.size();
  app_dir.write_file("app/html/data.bin", file);
  std::string many_whole_files = "bytes=0-";
  for (int i = 0; i < 2000; ++i) many_whole_files += ",0-";
  const struct {
    std::string range;
    int status;
    std::string body;  // for a single range or the whole file; empty for a multipart answer
    int parts;         // of a multipart answer
    std::string if_range = {};
  } cases[] = {
      {"bytes=0-3", 206, file.substr(0, 4), 0},
      {"bytes=-4", 206, file.substr(size - 4), 0},
      {"bytes=65530-70000", 206, file.substr(65530), 0},
      {"bytes=10-19,15-29", 206, file.substr(10, 20), 0},
      {"bytes=20-29,10-19", 206, file.substr(10, 20), 0},
      {many_whole_files, 206, file, 0},
      {"bytes=0-9,100-109", 206, "", 2},
      {spaced_ranges(8, 10, 1000), 206, "", 8},
      {spaced_ranges(9, 10, 1000), 200, file, 0},
      {spaced_ranges(8, size / 8 - 1, size / 8), 200, file, 0},
      {"bytes=65536-", 416, "", 0},
      {"bytes=70000-70010,65536-", 416, "", 0},
      // A Range that does not parse is ignored (RFC 9110 14.2): the whole file.
      {"bytes=5-3", 200, file, 0},
      {"bytes=0-0,,1-1", 200, file, 0},
      {"bytes=-99999999999999999999", 200, file, 0},
      {"bytes=99999999999999999999-", 200, file, 0},
      {"bytes=0x1-2", 200, file, 0},
      {"bytes=-", 200, file, 0},
      {"items=0-3", 200, file, 0},
      {"BYTES=0-3", 206, file.substr(0, 4), 0},
      {"bytes=0-9 , 100-109", 206, "", 2},
      // The answers carry no validator, so no If-Range matches: the whole file.
      {"bytes=0-3", 200, file, 0, "\"data-1\""},
      {"bytes=0-3", 200, file, 0, "Tue, 15 Dec 2026 10:00:00 GMT"},
  };
  httplib::Client client("127.0.0.1", server.bound_port());
  for (const auto& c : cases) {
    const std::string name = c.range.substr(0, 60) + (c.if_range.empty() ? "" : " if " + c.if_range);
    httplib::Headers headers{{"Range", c.range}};
    if (!c.if_range.empty()) headers.emplace("If-Range", c.if_range);
    auto result = client.Get("/html/data.bin", headers);
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, c.status) << name;
    EXPECT_LE(result->body.size(), size) << name;
    if (c.status == 416) {
      EXPECT_EQ(result->get_header_value("Content-Range"), "bytes */65536") << name;
    } else if (c.parts == 0) {
      EXPECT_TRUE(result->body == c.body) << name << ": " << result->body.size() << " bytes";
    } else {
      EXPECT_EQ(result->get_header_value("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u) << name;
      size_t parts = 0;
      for (size_t at = result->body.find("Content-Range: bytes "); at != std::string::npos;
           at = result->body.find("Content-Range: bytes ", at + 1)) {
        const size_t first = std::stoul(result->body.substr(at + 21));
        const size_t data = result->body.find("\r\n\r\n", at) + 4;
        EXPECT_EQ(result->body.substr(data, 10), file.substr(first, 10)) << name << " part at " << first;
        ++parts;
      }
      EXPECT_EQ(parts, size_t(c.parts)) << name;
    }
  }
}

TEST_F(local_server_test, two_range_fields_are_ignored) {
  app_dir.write_file("app/html/data.bin", patterned_file());
  raw_connection connection(server.bound_port());
  connection.send_text("GET /html/data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\nRange: bytes=8-11\r\n"
                       "Connection: close\r\n\r\n");
  const std::string answer = connection.read_text();
  EXPECT_EQ(cashier_test::status_of(answer), 200);
  EXPECT_NE(answer.find("Content-Length: 65536\r\n"), std::string::npos);
}

// Paths are compared as text: a connection asking for a long one costs no more than one asking
// for a short one. A request target past 4 KiB is answered 414 and its connection closed.
TEST_F(local_server_test, long_request_paths_hold_little_memory_and_targets_past_4_kib_are_refused) {
  const std::string longest = "/html/" + std::string(zorvik::http_server_t::max_request_target_bytes - 6, 'p');
  const test_support::memory_peak_meter meter;
  std::vector<std::unique_ptr<raw_connection>> connections;
  for (int i = 0; i < 256; ++i) {
    connections.push_back(std::make_unique<raw_connection>(server.bound_port(), ("127.0.3." + std::to_string(i % 8 + 1)).c_str()));
    ASSERT_TRUE(connections.back()->send_text("GET " + longest + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& connection : connections) {
    EXPECT_EQ(cashier_test::status_of(connection->read_until("\r\n\r\n", 10000)), 404);
  }
  EXPECT_LT(meter.growth(), test_support::memory_bound(48u << 20));
  connections.clear();

  raw_connection too_long(server.bound_port());
  ASSERT_TRUE(too_long.send_text("GET " + longest + "p HTTP/1.1\r\nHost: x\r\n\r\n" + "GET /html/index.html HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string answer = too_long.read_text(5000);
  EXPECT_EQ(cashier_test::status_of(answer), 414);
  EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << "the request behind it is not answered";
  EXPECT_TRUE(too_long.peer_closed);
  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/index.html"), 200);
}

// Connections from 17 addresses, 64 from each (more than the server has workers), that ask for
// a large file and take in 1 KiB of it every 2 s.
class slow_readers {
 public:
  slow_readers(int port, const std::string& request) {
    getrlimit(RLIMIT_NOFILE, &saved_limit);
    rlimit raised = saved_limit;
    raised.rlim_cur = std::max<rlim_t>(saved_limit.rlim_cur, std::min<rlim_t>(saved_limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &raised);
    for (int address = 0; address < 17; ++address) {
      const std::string source = "127.0.3." + std::to_string(address + 1);
      for (int i = 0; i < 64; ++i) {
        connections.push_back(std::make_unique<raw_connection>(port, source.c_str()));
        connections.back()->send_text(request);
      }
    }
    reader = std::thread([this] {
      std::unique_lock lock(mutex);
      while (!stop.wait_for(lock, std::chrono::seconds(2), [this] { return stopping; })) {
        char piece[1024];
        for (const auto& connection : connections) recv(connection->descriptor(), piece, sizeof piece, MSG_DONTWAIT);
      }
    });
  }
  ~slow_readers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    stop.notify_all();
    reader.join();
    connections.clear();
    setrlimit(RLIMIT_NOFILE, &saved_limit);
  }

 private:
  rlimit saved_limit{};
  std::vector<std::unique_ptr<raw_connection>> connections;
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::thread reader;
};

TEST_F(local_server_test, slow_readers_of_a_large_file_hold_little_memory_and_keep_no_other_address_waiting) {
  app_dir.write_file("app/html/large.bin", std::string(8 * 1024 * 1024, 'L'));
  test_support::memory_peak_meter meter;
  slow_readers readers(server.bound_port(), "GET /html/large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  // The readers take hours over the file: a request kept behind them would wait that long, so
  // the limit only has to be far beyond what a busy machine takes.
  const auto behind_the_readers =
      std::chrono::duration_cast<std::chrono::seconds>(test_support::scaled(std::chrono::seconds(60)));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(main_page_served(server.bound_port(), behind_the_readers)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  // Far less than each reader holding the file (servers_bench measures the figure).
  EXPECT_LT(meter.growth(), test_support::memory_bound(size_t(128) * 1024 * 1024)) << "1,088 readers of an 8 MiB file";
}

TEST_F(local_server_test, a_reader_that_stops_taking_the_answer_is_cut_off) {
  app_dir.write_file("app/html/large.bin", std::string(32 * 1024 * 1024, 'L'));
  raw_connection connection(server.bound_port());
  ASSERT_TRUE(connection.send_text("GET /html/large.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const std::string answer = connection.read_text(2000);
  EXPECT_EQ(cashier_test::status_of(answer), 200);
  EXPECT_TRUE(connection.peer_closed) << "closed after sending stalled";
  EXPECT_LT(answer.size(), size_t(32) * 1024 * 1024);
}

TEST_F(local_server_test, refuses_request_bodies_over_ten_mebibytes) {
  httplib::Client client("127.0.0.1", server.bound_port());
  auto result = client.Post("/html/index.html", std::string(11 * 1024 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
}

// No route takes a body: a chunked one is answered as the route answers without being read.
TEST_F(local_server_test, bodies_over_ten_mebibytes_are_refused_and_none_is_read_whatever_their_framing) {
  test_support::expect_oversized_bodies_refused(server.bound_port(), "/html/index.html", 10 * 1024 * 1024, 404);
  test_support::expect_oversized_bodies_refused(server.bound_port(), "/missing.html", 10 * 1024 * 1024, 404);
  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/index.html"), 200);
}

TEST_F(local_server_test, a_burst_of_bodies_under_the_cap_holds_no_body_memory) {
  test_support::expect_body_burst_held_within(server.bound_port(), "/html/index.html", 9 * 1024 * 1024,
                                              64 * 1024 * 1024, [&] { return main_page_served(server.bound_port()); });
}

TEST_F(local_server_test, doubtful_framing_is_answered_400_at_once_and_the_connection_closed) {
  test_support::expect_framing_errors_refused(server.bound_port(), "/html/index.html");
  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/index.html"), 200);
}

// The loopback address `i` (from 0) of the block `block`: 127.<block>.<i / 250>.<i % 250 + 1>.
std::string loopback_source(int block, int i) {
  return "127." + std::to_string(block) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// The status of the answer that begins on `connection` within `limit_ms`; -1 when the server
// closes it without one, 0 when nothing happens.
int first_status(const raw_connection& connection, int limit_ms) {
  pollfd entry{connection.descriptor(), POLLIN, 0};
  char head[1024];
  if (poll(&entry, 1, limit_ms) != 1) return 0;
  const ssize_t got = recv(connection.descriptor(), head, sizeof head, 0);
  return got > 0 ? cashier_test::status_of(std::string(head, static_cast<size_t>(got))) : -1;
}

TEST_F(local_server_test, another_account_holds_at_most_64_connections_whatever_its_addresses_and_never_the_programs_own) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "acting as another account needs root";
  const int port = server.bound_port();
  // Half-sent requests, each from a loopback address of its own.
  test_support::child_as_user holder(test_support::other_user, [&](const auto& link) {
    std::vector<std::unique_ptr<raw_connection>> held;
    for (int i = 0; i < 64; ++i) {
      held.push_back(std::make_unique<raw_connection>(port, loopback_source(2, i).c_str()));
      held.back()->send_text("GET /html/index.html HTTP/1.1\r\nHost: x\r\n");
    }
    raw_connection one_more(port, loopback_source(2, 100).c_str());
    const std::string answer = one_more.read_text(5000);
    // An IPv6 socket reaching the server at a v4-mapped address is the same account's too.
    const int mapped = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 server_address{};
    server_address.sin6_family = AF_INET6;
    server_address.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &server_address.sin6_addr);
    char mapped_answer[64] = {};
    const bool mapped_refused = connect(mapped, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address) == 0 &&
                                recv(mapped, mapped_answer, sizeof mapped_answer - 1, 0) > 0 &&
                                cashier_test::status_of(mapped_answer) == 503;
    close(mapped);
    link.report(cashier_test::status_of(answer) == 503 && one_more.peer_closed && mapped_refused ? 0 : 1);
    link.wait_for_release();
    held.clear();
    const bool room_again = test_support::wait_until([&] {
      raw_connection again(port, loopback_source(2, 101).c_str());
      again.send_text("GET /html/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      return cashier_test::status_of(again.read_text(2000)) == 200;
    }, std::chrono::seconds(10));
    return room_again ? 0 : 2;
  });
  ASSERT_EQ(holder.report(), 0) << "the account's 65th connection, and one through IPv6, are answered 503 and closed";
  // The program's own account and root are never limited: many page loads from one address at once.
  std::vector<std::unique_ptr<raw_connection>> own;
  for (int i = 0; i < 100; ++i) {
    own.push_back(std::make_unique<raw_connection>(port, "127.2.9.1"));
    own.back()->send_text("GET /html/index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (const auto& connection : own) {
    EXPECT_NE(connection->read_until("<html>cashier</html>", 5000).find("<html>cashier</html>"), std::string::npos);
  }
  EXPECT_EQ(holder.finish(), 0) << "closed connections make room again";
  EXPECT_NE(file_server_log(app_dir).find("(account " + std::to_string(test_support::other_user) + ") refused: "),
            std::string::npos);
}

// Peers that send a request and close before the server takes their connection leave no
// socket the account can be read from (what the kernel keeps of them shows root's uid): all of
// them count as one peer of unknown account, held to its 64 connections, whatever their
// loopback addresses, and never as the program's own.
TEST(peer_account_test, peers_that_closed_before_being_accepted_count_as_one_capped_peer) {
  zorvik::http_server_t server;
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  std::atomic<int> answering{0}, refused{0};
  std::string refusal;
  server.route_get_under("/", [&](const httplib::Request&, httplib::Response& response) {
    ++answering;
    std::unique_lock lock(mutex);
    release.wait(lock, [&] { return released; });
    response.set_content("ok", "text/plain");
  });
  server.log_refusals([&](logger::level_t, const std::string& line) {
    std::lock_guard lock(mutex);
    refusal = line;
    ++refused;
  });
  const int port = zorvik::bind_server(server, "127.0.0.1", 0);
  ASSERT_GT(port, 0);
  // Taken by the kernel while no accept loop runs yet: each is closed before it is accepted.
  for (int i = 0; i < 65; ++i) {
    raw_connection early(port, loopback_source(7, i).c_str());
    ASSERT_TRUE(early.send_text("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  auto listen_task = zorvik::launch_listener(server, [&] { return server.listen_after_bind() ? 0 : -1; });
  EXPECT_TRUE(test_support::wait_until([&] { return answering + refused == 65; }));
  EXPECT_EQ(answering, 64);
  EXPECT_EQ(refused, 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(refusal.find("(account unknown) refused: its account holds 64 connections"), std::string::npos) << refusal;
    released = true;
  }
  release.notify_all();
  zorvik::stop_listener(server, listen_task);
}

// Runs ip(8), without the runtime a sanitized test run preloads.
bool ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/sbin/ip");
  test_support::scoped_env unsanitized("LD_PRELOAD", "");
  test_support::child_process command(arguments);
  return command.started() && command.wait() == 0;
}

// The calling thread in a network namespace of its own while this lives (threads it starts
// meanwhile stay in it); then back in the one it was in.
class own_network_namespace {
 public:
  own_network_namespace() : previous(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered = previous >= 0 && unshare(CLONE_NEWNET) == 0;
  }
  ~own_network_namespace() {
    if (entered && setns(previous, CLONE_NEWNET) != 0) std::abort();
    if (previous >= 0) close(previous);
  }
  own_network_namespace(const own_network_namespace&) = delete;
  own_network_namespace& operator=(const own_network_namespace&) = delete;

  bool entered = false;

 private:
  int previous;
};

// A TCP connection to `to`:`port` from `from`:`from_port` (0: any port); -1 when it fails.
int connect_from(const char* from, int from_port, const char* to, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(from_port));
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, from, &local.sin_addr);
  inet_pton(AF_INET, to, &remote.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A peer elsewhere whose source port is the port of a socket this account listens on: the
// kernel's socket table, having no socket of that peer, names the listener's account. The peer
// is counted by its address like any other: past its 64 connections it is refused. The server
// and the listener live in a network namespace of the test's own, the peer in a second one
// joined to it by a veth pair.
TEST_F(local_server_test, a_peer_elsewhere_sending_from_the_port_of_a_listener_of_ours_is_counted_by_its_address) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "network namespaces need root";
  own_network_namespace server_side;
  ASSERT_TRUE(server_side.entered);
  ASSERT_TRUE(ip({"link", "add", "zpeer0", "type", "veth", "peer", "name", "zpeer1"}));
  ASSERT_TRUE(ip({"addr", "add", "10.79.0.1/24", "dev", "zpeer0"}));
  ASSERT_TRUE(ip({"link", "set", "zpeer0", "up"}));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
  const int listener_port = ntohs(any.sin_port);
  local_server_t lan_server;
  std::string port_text = "0";
  lan_server.start(port_text);
  const int port = lan_server.bound_port();
  ASSERT_GT(port, 0);

  std::promise<pid_t> peer_thread;
  std::promise<void> link_moved;
  int held_count = 0;
  // What the 65th connection met: an answer's status, or how it ended without one.
  std::string outcome = "not connected";
  std::thread peer([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      peer_thread.set_value(0);
      return;
    }
    peer_thread.set_value(static_cast<pid_t>(gettid()));
    link_moved.get_future().wait();
    if (!ip({"addr", "add", "10.79.0.2/24", "dev", "zpeer1"}) || !ip({"link", "set", "zpeer1", "up"})) return;
    // Half-sent requests, held.
    const std::string begun = "GET /html/index.html HTTP/1.1\r\nHost: x\r\n";
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
      const int fd = connect_from("10.79.0.2", 0, "10.79.0.1", port);
      if (fd < 0) break;
      send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
    held_count = static_cast<int>(held.size());
    const int one_more = connect_from("10.79.0.2", listener_port, "10.79.0.1", port);
    if (one_more >= 0) {
      const std::string request = "GET /html/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      send(one_more, request.data(), request.size(), MSG_NOSIGNAL);
      pollfd entry{one_more, POLLIN, 0};
      char head[64] = {};
      if (poll(&entry, 1, 10000) != 1) {
        outcome = "no answer within 10 s";
      } else {
        const ssize_t got = recv(one_more, head, sizeof head - 1, 0);
        outcome = got > 0 ? "answered " + std::to_string(cashier_test::status_of(head))
                  : got == 0 ? "closed"
                             : std::string(std::strerror(errno));
      }
      close(one_more);
    }
    for (const int fd : held) close(fd);
  });
  const pid_t peer_id = peer_thread.get_future().get();
  const bool moved = peer_id > 0 && ip({"link", "set", "zpeer1", "netns", std::to_string(peer_id)});
  link_moved.set_value();
  peer.join();
  ASSERT_TRUE(moved);
  EXPECT_EQ(held_count, 64);
  // Refused at once: answered 503, or reset when the refusal closed it before its request
  // arrived; counted as one of this machine's accounts it would be served (200).
  EXPECT_TRUE(outcome == "answered 503" || outcome == std::strerror(ECONNRESET))
      << "the address's 65th connection is refused, whatever its source port: " << outcome;
  lan_server.stop();
  close(listener);
}

// Connections of other accounts fill the share of descriptors of the server on `port` (which
// serves an 8 MiB html/large.bin): a download in progress from another account is never cut for
// a newcomer, idle connections are closed for newcomers, a newcomer that finds only answers in
// progress is refused, and the program's own page loads are answered meanwhile.
void expect_full_server_keeps_answers_in_progress(int port) {
  const size_t budget = zorvik::http_server_t::peer_connection_budget();
  const std::string large_request = "GET /html/large.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  constexpr uid_t first_account = 65400;

  // A steady download over two connections, about 2 MB/s each.
  test_support::child_as_user download(first_account, [&](const auto& link) {
    raw_connection connections[] = {raw_connection(port, "127.4.0.1"), raw_connection(port, "127.4.0.2")};
    for (auto& connection : connections) connection.send_text(large_request);
    size_t received[2] = {0, 0};
    bool ended[2] = {false, false};
    link.report(1);
    while (!ended[0] || !ended[1]) {
      for (int i = 0; i < 2; ++i) {
        char piece[32 * 1024];
        pollfd entry{connections[i].descriptor(), POLLIN, 0};
        if (ended[i] || poll(&entry, 1, 20000) != 1) {
          ended[i] = true;
          continue;
        }
        const ssize_t got = recv(connections[i].descriptor(), piece, sizeof piece, 0);
        if (got <= 0) ended[i] = true;
        received[i] += static_cast<size_t>(std::max<ssize_t>(got, 0));
        // The whole answer: its head and the 8 MiB.
        if (received[i] > 8u * 1024 * 1024) ended[i] = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    link.report(int(received[0] > 8u * 1024 * 1024) + int(received[1] > 8u * 1024 * 1024));
    link.wait_for_release();
    return 0;
  });
  ASSERT_EQ(download.report(), 1);

  // An account holding 64 idle connections; its exit status is how many are still open at the end.
  test_support::child_as_user idle(first_account + 1, [&](const auto& link) {
    std::vector<std::unique_ptr<raw_connection>> held;
    for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<raw_connection>(port, loopback_source(5, i).c_str()));
    link.report(0);
    link.wait_for_release();
    return static_cast<int>(std::count_if(held.begin(), held.end(), [](const auto& connection) {
      char byte;
      return recv(connection->descriptor(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }));
  });
  ASSERT_EQ(idle.report(), 0);

  // Accounts of 64 slow readers each (16 KiB every 500 ms: answers in progress), one loopback
  // address per connection, more than the budget holds. Each reports how many of its
  // connections are being answered, and its exit status is how many were neither answered nor
  // refused (answered 503, or closed for a newcomer before their request was seen) in time.
  const int reader_accounts = static_cast<int>(budget / 64) + 2;
  std::vector<std::unique_ptr<test_support::child_as_user>> readers;
  for (int account = 0; account < reader_accounts; ++account) {
    readers.push_back(std::make_unique<test_support::child_as_user>(first_account + 2 + account, [&, account](const auto& link) {
      std::vector<std::unique_ptr<raw_connection>> held;
      int unanswered = 0;
      for (int i = 0; i < 64; ++i) {
        auto connection = std::make_unique<raw_connection>(port, loopback_source(6 + account / 3, (account % 3) * 64 + i).c_str());
        connection->send_text(large_request);
        const int status = first_status(*connection, 20000);
        unanswered += status == 0;
        if (status == 200) held.push_back(std::move(connection));
        // Those already answered keep taking their answers meanwhile.
        char piece[16 * 1024];
        for (const auto& taking : held) recv(taking->descriptor(), piece, sizeof piece, MSG_DONTWAIT);
      }
      link.report(static_cast<int>(held.size()));
      while (true) {
        pollfd release{link.from_test, POLLIN, 0};
        if (poll(&release, 1, 500) != 0) break;
        char piece[16 * 1024];
        for (const auto& connection : held) recv(connection->descriptor(), piece, sizeof piece, MSG_DONTWAIT);
      }
      return unanswered;
    }));
  }
  size_t answered = 0;
  for (auto& reader : readers) answered += static_cast<size_t>(reader->report());
  // The program's own page loads are answered meanwhile.
  EXPECT_TRUE(main_page_served(port));

  EXPECT_EQ(download.report(), 2) << "both answers of the download arrived whole";
  EXPECT_LE(answered, budget) << "past the budget newcomers are refused";
  EXPECT_EQ(idle.finish(), 0) << "idle connections were closed for newcomers";
  for (auto& reader : readers) EXPECT_EQ(reader->finish(), 0) << "every connection was answered or refused";
  EXPECT_EQ(download.finish(), 0);
}

TEST_F(local_server_test, a_full_server_closes_idle_connections_for_newcomers_and_never_cuts_an_answer_in_progress) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "acting as another account needs root";
  app_dir.write_file("app/html/large.bin", std::string(8 * 1024 * 1024, 'L'));
  expect_full_server_keeps_answers_in_progress(server.bound_port());
}

// Under a soft limit of 1,024 open files other peers get a share that leaves the reserve free.
TEST_F(local_server_test, under_a_thousand_open_files_other_peers_hold_a_share_of_them) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "acting as another account needs root";
  app_dir.write_file("app/html/large.bin", std::string(8 * 1024 * 1024, 'L'));
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_LE(zorvik::http_server_t::peer_connection_budget() * 2, size_t(1024 - 256));
  {
    local_server_t limited;
    std::string port = "0";
    limited.start(port);
    ASSERT_GT(limited.bound_port(), 0);
    expect_full_server_keeps_answers_in_progress(limited.bound_port());
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(local_server_test, one_address_holding_many_connections_keeps_no_other_address_waiting) {
  test_support::expect_served_during_flood(server.bound_port(), "127.0.0.2",
                                           [&] { return main_page_served(server.bound_port()); });
}

TEST_F(local_server_test, hostile_requests_are_refused_and_the_server_goes_on) {
  test_support::expect_hostile_requests_refused(
      server.bound_port(), {app_dir.file("app/html"), "/html/", app_dir.file("secret.txt")});
  EXPECT_EQ(raw_get_status(server.bound_port(), "/html/index.html"), 200);
}

TEST_F(local_server_test, an_idle_keep_alive_connection_is_closed_after_ten_seconds) {
  raw_connection connection(server.bound_port());
  ASSERT_TRUE(connection.send_text("GET /html/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string answer = connection.read_until("<html>cashier</html>");
  ASSERT_NE(answer.find("<html>cashier</html>"), std::string::npos);
  EXPECT_FALSE(connection.closed_within(7000)) << "still open while idle for less than the time-out";
  EXPECT_TRUE(connection.closed_within(8000));
}

TEST_F(local_server_test, slow_and_idle_connections_do_not_keep_new_clients_waiting) {
  // 16 addresses: about 32 connections each, within the 64 one address may hold.
  std::vector<std::string> sources;
  for (int i = 2; i < 18; ++i) sources.push_back("127.0.0." + std::to_string(i));
  test_support::expect_served_while_held(
      server.bound_port(),
      [&](std::chrono::milliseconds limit) {
        return main_page_served(server.bound_port(), std::chrono::duration_cast<std::chrono::seconds>(limit));
      },
      sources);
}

TEST_F(local_server_test, stop_ends_the_accept_loop_and_a_later_start_does_nothing) {
  const int port = server.bound_port();
  server.stop();
  EXPECT_EQ(raw_get_status(port, "/html/index.html"), 0);
  std::string again = "0";
  server.start(again);
  EXPECT_EQ(raw_get_status(port, "/html/index.html"), 0);
}

TEST(local_server_lifecycle_test, stop_before_start_and_destruction_while_listening_return) {
  test_support::temp_app_dir app_dir;
  {
    local_server_t never_started;
    never_started.stop();
  }
  local_server_t running;
  std::string port = "0";
  running.start(port);
  EXPECT_GT(running.bound_port(), 0);
}

// A start the system gives no thread (for the timing tasks, then for the listener) listens
// nowhere and says why in the file server's log; a later start listens.
TEST(local_server_lifecycle_test, a_start_without_threads_is_logged_and_a_later_start_listens) {
  test_support::temp_app_dir app_dir;
  local_server_t server;
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    std::string port = "0";
    {
      test_support::refused_threads refused(threads);
      server.start(port);
    }
    EXPECT_EQ(server.bound_port(), 0);
  }
  const std::string log = file_server_log(app_dir);
  EXPECT_NE(log.find("timing tasks not run: no thread ("), std::string::npos) << log;
  EXPECT_NE(log.find("server not started: no thread to listen ("), std::string::npos) << log;
  std::string port = "0";
  server.start(port);
  EXPECT_GT(server.bound_port(), 0);
}

TEST(local_server_lifecycle_test, a_port_that_cannot_be_bound_leaves_the_server_stopped) {
  test_support::temp_app_dir app_dir;
  local_server_t first;
  std::string port = "0";
  first.start(port);
  local_server_t second;
  std::string taken = std::to_string(first.bound_port());
  second.start(taken);
  EXPECT_EQ(second.bound_port(), 0);
  second.stop();
}


// A port bound by another socket that does not listen (yet): the file server's bind fails,
// while the port table shows nothing listening until listen() is called.
class bound_port_t {
 public:
  bound_port_t() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd_ >= 0 && bind(fd_, any, length) == 0 && getsockname(fd_, any, &length) == 0) port_ = ntohs(address.sin_port);
  }
  ~bound_port_t() { close(fd_); }
  bound_port_t(const bound_port_t&) = delete;
  bound_port_t& operator=(const bound_port_t&) = delete;

  int port() const { return port_; }
  void listen_now() { listen(fd_, 4); }

 private:
  int fd_;
  int port_ = 0;
};

struct first_free_port_test : test_support::app_dir_test {
  ~first_free_port_test() override {
    server.stop();
    if (starter.joinable()) starter.join();
  }
  local_server_t server;
  std::string port;
  std::thread starter;
};

TEST_F(first_free_port_test, a_port_another_socket_listens_on_is_passed_over) {
  test_support::held_port busy(AF_INET, 0);
  ASSERT_GT(busy.port(), 0);
  EXPECT_TRUE(start_on_first_free_port(server, busy.port(), port, starter));
  EXPECT_GT(std::stoi(port), busy.port());
  EXPECT_EQ(server.bound_port(), std::stoi(port));
}

// Another program holds the first port bound but not yet listening, as one that takes it
// between the look and the server's bind does: the server goes on to the next port, and the
// pages never name the other program's port, whether it listens later or not.
TEST_F(first_free_port_test, a_port_another_program_binds_first_is_passed_over_for_the_next) {
  for (const bool listens_later : {false, true}) {
    bound_port_t taken;
    ASSERT_GT(taken.port(), 0);
    local_server_t own;
    std::thread late_listener([&] {
      if (!listens_later) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      taken.listen_now();
    });
    std::thread own_starter;
    EXPECT_TRUE(start_on_first_free_port(own, taken.port(), port, own_starter)) << listens_later;
    EXPECT_NE(port, std::to_string(taken.port())) << listens_later;
    EXPECT_EQ(own.bound_port(), std::stoi(port)) << listens_later;
    late_listener.join();
    own.stop();
    own_starter.join();
  }
}

TEST(loggable, escapes_control_characters_and_bytes_of_no_utf8_character_and_keeps_the_rest) {
  const struct {
    const char* what;
    std::string text, shown;
  } cases[] = {
      {"plain", "/html/index.html", "/html/index.html"},
      {"a forged line", "/a\n[warning] forged\r", "/a%0A[warning] forged%0D"},
      {"UTF-8", "/html/网吧", "/html/网吧"},
      {"bytes of no UTF-8 character", "/html/\xff\xfe", "/html/%FF%FE"},
      {"a cut character before a whole one", "/\xe7\xbd网", "/%E7%BD网"},
  };
  for (const auto& c : cases) EXPECT_EQ(zorvik::loggable(c.text), c.shown) << c.what;
}

}  // namespace

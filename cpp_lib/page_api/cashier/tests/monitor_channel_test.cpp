// The monitor channel: WM_COPYDATA pushes to a monitor window and the UDP service on
// 127.0.0.1:5569 (these tests hold the port's lock).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/monitor_channel.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "cpp_lib/page_api/cashier/tests/recording_window.h"
#include "tests/support/failing_syscall.h"
#include "tests/support/log_files.h"
#include "tests/support/other_user.h"
#include "tests/support/wait_until.h"

namespace zorvik::testing {
namespace {

// A game-monitor program's window.
class fake_monitor_t : public recording_window_t {
 public:
  fake_monitor_t() : recording_window_t(L"kTRNLOL_NOTIFY") {}
};

class monitor_channel_test : public page_api_test {};

// Without a monitor window the push returns an empty string. The text is still kept twice: as the
// pending message and as the stored config. A monitor created afterwards receives it only when
// resend_pending_to_tarnmon runs.
TEST_F(monitor_channel_test, push_without_window_stays_pending_until_resent) {
  EXPECT_EQ(api().spread_cfg_info("cfg-1"), "");
  EXPECT_EQ(state().pending_msgs.find(spread_push_id), "cfg-1");
  EXPECT_EQ(state().spread_cfg.find(spread_store_id), "cfg-1");
  EXPECT_TRUE(log.has(logger::level_t::error, "send to tarnmon fail![msg=cfg-1]"));

  // The window exists only after the failed push, so the delivery checked below can come only from
  // the re-send.
  fake_monitor_t monitor;
  api().resend_pending_to_tarnmon();
  EXPECT_FALSE(state().pending_msgs.find(spread_push_id));
  EXPECT_TRUE(log.has(logger::level_t::info, "send to tarnmon ok![msg=cfg-1]"));
  // The payload carries the text and one terminating zero.
  EXPECT_EQ(monitor.received(), (std::vector<received_message_t>{{WM_COPYDATA, 1001, std::string("cfg-1\0", 6)}}));
}

// The re-send runs every 30 s while the monitor is away: its failures are not error lines each time.
TEST_F(monitor_channel_test, repeated_resend_failures_add_only_debug_lines) {
  // One undelivered push leaves "cfg-1" pending. No monitor window is ever created in this test,
  // so every re-send below fails.
  api().spread_cfg_info("cfg-1");
  // Counts the captured lines at info level or above; each comparison adds 1 or 0.
  const auto lines_above_debug = [this] {
    int count = 0;
    for (const auto& line : log.lines()) count += line.level >= logger::level_t::info;
    return count;
  };
  // Taken after the push's own error line, so that line is not counted against the re-sends.
  const int before = lines_above_debug();
  // Each of these 100 failing re-sends may log only at debug level, so the count of info-or-higher
  // lines must stay the same.
  for (int round = 0; round < 100; ++round) api().resend_pending_to_tarnmon();
  EXPECT_EQ(lines_above_debug(), before);
  EXPECT_TRUE(log.has(logger::level_t::debug, "send to tarnmon fail![msg=cfg-1]"));
  // Failed re-sends do not drop the text: it stays pending for a later round.
  EXPECT_EQ(state().pending_msgs.find(spread_push_id), "cfg-1") << "still pending";
}

TEST_F(monitor_channel_test, delivered_push_drops_the_older_pending_text) {
  // No window exists yet, so "old" becomes pending. "new" is then delivered directly to the window
  // created next.
  api().spread_cfg_info("old");
  fake_monitor_t monitor;
  // A delivered push clears the pending text, so "old" is not queued behind "new".
  api().spread_cfg_info("new");
  EXPECT_FALSE(state().pending_msgs.find(spread_push_id));
  // Nothing is pending, so the re-send delivers nothing more. The monitor saw exactly one message,
  // and the stored config holds the latest text.
  api().resend_pending_to_tarnmon();
  EXPECT_EQ(monitor.received().size(), 1u);
  EXPECT_EQ(state().spread_cfg.find(spread_store_id), "new");
}

TEST_F(monitor_channel_test, restarted_monitor_is_looked_up_again) {
  // The first push finds this window and keeps its handle. restart() then gives the monitor a new
  // window, so that handle no longer reaches it.
  fake_monitor_t monitor;
  api().spread_cfg_info("one");
  monitor.restart();
  api().spread_cfg_info("two");    // the cached window is gone: fails and forgets it
  api().spread_cfg_info("three");  // looks the new window up
  EXPECT_TRUE(log.has(logger::level_t::error, "send to tarnmon fail![msg=two]"));
  // The newer text was delivered, so the older pending one is dropped.
  EXPECT_FALSE(state().pending_msgs.find(spread_push_id));
  // Two messages are expected, "one" and "three". "two" was sent to the handle of the window that
  // restart() replaced.
  const auto received = monitor.received();
  ASSERT_EQ(received.size(), 2u);
  // Each payload ends with one zero byte, hence 6 bytes for the 5-letter text.
  EXPECT_EQ(received[1].text, std::string("three\0", 6));
}

// A monitor program in its own process, sharing this test's desktop session.
class monitor_process_test : public page_api_test {
 protected:
  // Exported before any monitor starts, so the child process, which inherits this environment,
  // uses this test's session folder.
  void SetUp() override { ::setenv("ZORVIK_SESSION_DIR", app_dir.file("session").c_str(), 1); }
  // Ends a monitor left running by a failed assertion, so it does not outlive the test.
  void TearDown() override { stop_monitor(); }

  void start_monitor() {
    // The copy's name carries this process id, so kill_process_by_name ends only this test's
    // monitor and not one started by a test running beside it.
    const auto program = app_dir.file("monitor-" + std::to_string(::getpid()));
    // Copied at most once per process; a second start in the same test reuses the file.
    if (!std::filesystem::exists(program)) std::filesystem::copy_file(ZORVIK_PAGE_API_MONITOR_PROGRAM, program);
    // Kept as the process name that stop_monitor kills and waits on. A non-empty name also marks a
    // monitor as started.
    name_ = utf8_to_wstring(program.filename().string());
    // One argument: the record file, quoted for the command line.
    std::wstring argument = L"\"";
    argument += utf8_to_wstring(app_dir.file("received").string());
    argument += L'"';
    // The quoted path is passed as one argument, which monitor_program reads as argv[1] and
    // appends its records to.
    ASSERT_TRUE(sys_util::create_process(utf8_to_wstring(program.string()), argument, false).handle);
    // Returns only once the child has created its window, so a push made right after start_monitor
    // can reach it.
    ASSERT_TRUE(test_support::wait_until([] { return FindWindowW(L"kTRNLOL_NOTIFY", nullptr) != nullptr; }));
  }
  void stop_monitor() {
    // Does nothing when no monitor was started or it was already stopped; TearDown calls this
    // after a test may have stopped the monitor itself.
    if (name_.empty()) return;
    sys_util::kill_process_by_name(name_);
    // Waits until the process is gone, so a push made next finds no window.
    test_support::wait_until([this] { return !sys_util::is_process_running(name_); });
    name_.clear();
  }
  // monitor_program appends one "<dwData>:<payload>" line per WM_COPYDATA. The file is kept across
  // restarts, so it holds every message of the test.
  std::string received() { return app_dir.read_file("received"); }

 private:
  std::wstring name_;
};

TEST_F(monitor_process_test, pushes_reach_another_process_and_survive_its_restart) {
  start_monitor();
  // Holds a non-ASCII character, so the UTF-8 bytes must reach the other process unchanged.
  const std::string text = "{\"cfg\":\"网\"}";
  api().spread_cfg_info(text);
  // 1001 is the dwData. The record ends with the payload's zero byte, then the line feed
  // monitor_program adds.
  EXPECT_EQ(received(), "1001:" + text + std::string(1, '\0') + "\n");
  EXPECT_FALSE(state().pending_msgs.find(spread_push_id));

  stop_monitor();
  // With the monitor killed, the push cannot be delivered and stays pending.
  api().spread_cfg_info("while-down");
  EXPECT_EQ(state().pending_msgs.find(spread_push_id), "while-down");

  // The new process makes a new window, which the re-send has to look up again.
  start_monitor();
  api().resend_pending_to_tarnmon();
  EXPECT_FALSE(state().pending_msgs.find(spread_push_id));
  // Searched rather than compared, because the file still holds the record written before the
  // restart.
  EXPECT_NE(received().find("1001:while-down" + std::string(1, '\0') + "\n"), std::string::npos);
}

class udp_client_t {
 public:
  // One socket per client, not bound explicitly. The first sendto gives it a local port, which is
  // where the service's reply arrives.
  udp_client_t() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~udp_client_t() { ::close(socket_); }
  // Sends `request` to 127.0.0.1:5569; the reply, or nullopt after `wait_ms`.
  std::optional<std::string> ask(const std::string& request, int wait_ms = 3000) {
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_port = htons(monitor_udp_port);
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(socket_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&service), sizeof service);
    pollfd fd{socket_, POLLIN, 0};
    // A timeout or a poll error yields nullopt.
    if (::poll(&fd, 1, wait_ms) != 1) return std::nullopt;
    char buffer[2048];
    // recv takes at most 2048 bytes of one datagram.
    const ssize_t size = ::recv(socket_, buffer, sizeof buffer, 0);
    // A zero-length datagram gives an empty string, which is not the same as nullopt.
    return size < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, size));
  }

 private:
  int socket_;
};

// The service starts on its own thread: ask until it answers.
std::optional<std::string> ask_when_ready(udp_client_t& client, const std::string& request) {
  std::optional<std::string> reply;
  // Each attempt waits 100 ms. The assignment inside the lambda keeps the last reply, which is the
  // answer once wait_until stops. If it gives up, reply stays nullopt and the caller's comparison
  // fails.
  test_support::wait_until([&] { return (reply = client.ask(request, 100)).has_value(); });
  return reply;
}

TEST_F(monitor_channel_test, udp_service_answers_stored_texts) {
  // start() runs the UDP service on its own thread; ask_when_ready retries until that thread
  // answers.
  ASSERT_TRUE(api().start());
  udp_client_t client;
  // Before any push, both 2001 and 1001 are answered "0".
  EXPECT_EQ(ask_when_ready(client, "2001"), "0");
  EXPECT_EQ(client.ask("1001"), "0");

  api().spread_cfg_info("{\"a\":\"网\"}");  // no monitor window: pending too
  // 2001 answers the stored config.
  EXPECT_EQ(client.ask("2001"), "{\"a\":\"网\"}");
  // A leading space and trailing letters still count as request 1001, which answers the pending
  // text.
  EXPECT_EQ(client.ask(" 1001abc"), "{\"a\":\"网\"}");
  // A number with no stored text gets "0".
  EXPECT_EQ(client.ask("5"), "0");
  EXPECT_TRUE(log.has(logger::level_t::info, "recv data: 1001abc"));
  // Every UDP answer is logged as a send to brannmon. Answering 1001 is also logged as a send to
  // tarnmon.
  EXPECT_TRUE(log.has(logger::level_t::info, "send to brannmon ok![msg=0]"));
  EXPECT_TRUE(log.has(logger::level_t::info, "send to brannmon ok![msg={\"a\":\"网\"}]"));
  EXPECT_TRUE(log.has(logger::level_t::info, "send to tarnmon ok![msg={\"a\":\"网\"}]"));  // the answer to 1001

  {
    // The monitor lives only inside this block, long enough for the re-send to deliver and clear
    // the pending text.
    fake_monitor_t monitor;
    api().resend_pending_to_tarnmon();
  }
  // With nothing pending, 1001 is back to "0". 2001 still answers the stored config, which
  // delivery does not clear.
  EXPECT_EQ(client.ask("1001"), "0");
  EXPECT_EQ(client.ask("2001"), "{\"a\":\"网\"}");
}

TEST_F(monitor_channel_test, udp_service_drops_requests_that_are_no_number) {
  ASSERT_TRUE(api().start());
  udp_client_t client;
  // "1000" has no stored text and is answered "0"; here it only shows that the service is up.
  ASSERT_EQ(ask_when_ready(client, "1000"), "0");
  // No digits, an empty datagram, an 11-digit number and two signs: none gets a reply, so each ask
  // waits its 300 ms and yields nullopt.
  for (const std::string bad : {"abc", "", "99999999999", "+-1"}) {
    EXPECT_EQ(client.ask(bad, 300), std::nullopt) << bad;
  }
  // The service keeps answering after the dropped requests.
  EXPECT_EQ(client.ask("2000"), "0");
}

TEST_F(monitor_channel_test, udp_service_is_bound_to_loopback_only) {
  ASSERT_TRUE(api().start());
  udp_client_t client;
  ASSERT_EQ(ask_when_ready(client, "1000"), "0");
  // The port stays free on the other addresses of the machine.
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(monitor_udp_port);
  address.sin_addr.s_addr = inet_addr("127.0.0.2");
  EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(other);
}

TEST_F(monitor_channel_test, taken_port_is_logged_and_pushes_still_work) {
  const int squatter = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(monitor_udp_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(api().start());
  // The bind failure is logged from the service thread, so the test waits for the line before
  // checking its level.
  test_support::wait_until([&] { return log.contains("bind udp socket fail!"); });
  EXPECT_TRUE(log.has(logger::level_t::warning, "bind udp socket fail!"));
  // The window push and the config store go on without the UDP service.
  api().spread_cfg_info("still");
  EXPECT_EQ(state().spread_cfg.find(spread_store_id), "still");
  ::close(squatter);
}

// A service that cannot be given a way to wake it is not started, so that the console's quit
// never waits for it.
TEST_F(monitor_channel_test, a_service_without_a_wake_descriptor_never_holds_the_quit) {
  // Creates the API in the parent before the child is started, so the child works on the same
  // state object.
  api();
  // The body runs in a child process, so the failing-syscall filter stays out of this test
  // process. The 60 s limit turns a stop that waits forever into result -1.
  const int result = test_support::run_in_child(
      [this] {
        // Makes eventfd2 fail with EMFILE in the child; if the filter cannot be installed, the
        // child returns 1.
        if (!test_support::make_syscall_fail(SYS_eventfd2, EMFILE)) return 1;
        // With no wake descriptor the start must log "udp service not started", and the stop must
        // then return without waiting.
        state().start_monitor_service();
        state().stop_monitor_service();
        return log.contains("udp service not started") ? 0 : 2;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(result, 0) << "1: no filter; 2: no line; -1: the stop waited on the service";
}

// The console's own log file, fed by the page API as the application core feeds it.
class monitor_log_file_test : public test_support::app_dir_test {
 protected:
  // Reads back, as lines, the "app_cashier" daily file written by the file sink member below.
  std::vector<std::string> lines() const { return test_support::log_file_lines(app_dir.path(), "app_cashier"); }
  std::size_t count_lines_starting(const std::string& start) const {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); });
  }
  // Adds up every file in the log folder, for the size limit the flood test checks.
  std::uintmax_t log_bytes() const {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir.file("log"))) bytes += entry.file_size();
    return bytes;
  }
  // The sum of the counts in the lines about datagrams not shown.
  unsigned long not_shown() const {
    // stoul reads the count that follows this prefix and stops at the first character that is not
    // a digit.
    const std::string start = "[warning] recv data: ";
    unsigned long sum = 0;
    for (const auto& line : lines()) {
      if (line.starts_with(start)) sum += std::stoul(line.substr(start.size()));
    }
    return sum;
  }

  // Members are built in order, so the pool, the file sink and the API are created after the
  // channel they log to and destroyed before it.
  logger::logger_t channel;
  task::task_pool_t pool{logger::make_log_callback(channel)};
  logger::sink::per_day_file_t file{channel, pool, "app_cashier"};
  // Uses the channel's callback, so the page API's lines reach the same daily file as the
  // channel's own.
  std::unique_ptr<base_api_t> api = std::make_unique<base_api_t>(logger::make_log_callback(channel), pool);
};

// 50,000 large datagrams from many senders are all answered, log a few lines and a count, and
// the day's later lines still reach the file.
TEST_F(monitor_log_file_test, a_flood_from_many_senders_logs_a_few_lines_and_a_count_and_later_lines_stay) {
  ASSERT_TRUE(api->start());
  udp_client_t first;
  // The first answer shows the service is up before the senders start.
  ASSERT_EQ(ask_when_ready(first, "1000"), "0");
  constexpr int senders = 8;
  // 50,000 / 8 = 6,250 requests per sender.
  constexpr int per_sender = 50'000 / senders;
  // 4 digits plus 1000 bytes of padding: 1004 bytes per datagram.
  const std::string request = "1000" + std::string(1000, 'x');
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    // Each thread makes its own client, so every sender has its own socket and source port.
    threads.emplace_back([&] {
      udp_client_t client;
      // Each ask waits up to 3 s for its reply before the next request is sent. A "0" reply adds 1
      // to the shared atomic count.
      for (int number = 0; number < per_sender; ++number) answered += client.ask(request) == "0";
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, senders * per_sender) << "every datagram is still answered";

  // Written straight to the channel after the flood; it must still appear in the file exactly
  // once.
  channel.write(logger::level_t::error, "a line after the flood");
  EXPECT_EQ(count_lines_starting("[error] a line after the flood"), 1u);
  // At most 10 lines for requests and 10 for replies reach the file during the flood.
  EXPECT_LE(count_lines_starting("[info] recv data:"), 10u);
  EXPECT_LE(count_lines_starting("[info] send to tarnmon ok!"), 10u);
  // 50,001 is the flood plus the readiness request. The lines shown plus the counted ones must
  // cover them all once the counts are written at the end of the 10 s.
  EXPECT_TRUE(test_support::wait_until([&] { return not_shown() + count_lines_starting("[info] recv data:") >= 50'001; }))
      << "the datagrams not shown are counted once the 10 s are over: " << not_shown();
  // Under 64 KiB in the whole log folder, although the datagrams total about 50 MB (50,000 × 1004
  // bytes).
  EXPECT_LT(log_bytes(), 64u << 10);
}

TEST_F(monitor_log_file_test, a_datagram_with_control_characters_stays_on_its_line) {
  ASSERT_TRUE(api->start());
  udp_client_t client;
  ASSERT_EQ(ask_when_ready(client, "1000"), "0");
  // The datagram embeds a line feed, a carriage return and an escape sequence after which its text
  // looks like a separate log line.
  EXPECT_EQ(client.ask("1000\n[2026-12-14 09:00:00] [info] bind_staff_ticket(FORGED)\r\x1b[2K"), "0");
  // No line of the file may begin with the embedded text.
  EXPECT_EQ(count_lines_starting("[info] bind_staff_ticket(FORGED)"), 0u) << "a forged line";
  // The control characters stay inside the single recv line, written out as \n, \r and \x1B.
  EXPECT_EQ(count_lines_starting("[info] recv data:1000\\n[2026-12-14 09:00:00] [info] bind_staff_ticket(FORGED)\\r\\x1B[2K"), 1u);
  // 0xFF and 0xFE never occur in UTF-8 text; the log writes them as \xFF and \xFE.
  EXPECT_EQ(client.ask("1000\xff\xfe"), "0");
  EXPECT_EQ(count_lines_starting("[info] recv data:1000\\xFF\\xFE"), 1u) << "bytes of no UTF-8 character, escaped";
}

}  // namespace
}  // namespace zorvik::testing

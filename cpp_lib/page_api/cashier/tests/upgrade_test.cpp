// The upgrade request against a local stand-in for the café server, and the service-settings
// launch.
#include <filesystem>

#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "cpp_lib/page_api/cashier/tests/recording_window.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "tests/support/hostile_server.h"
#include "tests/support/local_http_server.h"
#include "tests/support/peak_memory.h"
#include "tests/support/time_scale.h"

namespace zorvik::testing {
namespace {

// Stands in for the café server.
class cafe_server_t : public test_support::local_http_server {
 public:
  // The port as text, the form that request_upgrade_version takes.
  std::string port() const { return std::to_string(local_http_server::port()); }
};

class upgrade_test : public page_api_test {
 protected:
  // Records what arrives at this window as WM_CASHIER_UPGRADE.
  recording_window_t main_window{L"upgrade_test_main", WM_CASHIER_UPGRADE};
  cafe_server_t cafe;
};

TEST_F(upgrade_test, answer_body_reaches_the_main_window) {
  // Escaped quotes, an escaped line feed and a non-ASCII character must reach the window byte for
  // byte.
  const std::string body = R"({"type":"cashier_upgrade","text":"it's \"new\"\n网"})";
  cafe.server().Get("/upgrade_version", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());
  // The message carries the body as wParam text, with lParam 0.
  EXPECT_EQ(main_window.received(), (std::vector<received_message_t>{{WM_CASHIER_UPGRADE, 0, body}}));
  EXPECT_FALSE(log.contains("request upgrade version failed."));
}

TEST_F(upgrade_test, redirect_is_followed) {
  // The answer at /v2 arrives only if the redirect is followed.
  cafe.server().Get("/upgrade_version", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v2"); });
  cafe.server().Get("/v2", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());
  EXPECT_EQ(main_window.received(), (std::vector<received_message_t>{{WM_CASHIER_UPGRADE, 0, "{}"}}));
}

TEST_F(upgrade_test, failed_requests_only_log_a_warning) {
  // No handler serves /upgrade_version, so the server answers 404.
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());  // 404
  EXPECT_TRUE(log.has(logger::level_t::warning, "request upgrade version failed."));
  std::string closed_port;
  {
    // The server is destroyed at the end of this block, leaving its port closed so the connection
    // is refused.
    cafe_server_t gone;
    closed_port = gone.port();
  }
  request_upgrade_version("127.0.0.1", closed_port, main_window.window(), log.callback());  // refused
  EXPECT_TRUE(log.has(logger::level_t::warning, "GET " + cafe.origin() + "/upgrade_version: status 404."));
  EXPECT_TRUE(log.has(logger::level_t::warning, "GET http://127.0.0.1:" + closed_port + "/upgrade_version: connect."));
  // Each failure logs two warnings, the general one and its cause, giving four lines.
  EXPECT_EQ(log.lines().size(), 4u);
  EXPECT_TRUE(main_window.received().empty());
}

// The whole request, redirects included, ends by its deadline; an answer past its limit is none.
TEST_F(upgrade_test, a_misbehaving_server_fails_the_request_by_its_deadline_with_the_cause) {
  using test_support::hostile_t;
  const struct {
    hostile_t behaviour;
    const char* cause;
  } cases[] = {
      {hostile_t::trickle_body, "time-out"}, {hostile_t::redirect_loop, "time-out"}, {hostile_t::huge, "size"},
  };
  // trickle_body and redirect_loop can only be stopped by the deadline, huge only by the size
  // limit.
  for (const auto& c : cases) {
    test_support::hostile_server hostile(c.behaviour, nullptr, std::chrono::milliseconds(400));
    const test_support::memory_peak_meter memory;
    const auto started = std::chrono::steady_clock::now();
    request_upgrade_version("127.0.0.1", std::to_string(hostile.port()), main_window.window(), log.callback());
    // The whole request, however many redirects it takes, must end within short_call_deadline plus
    // a scaled three-second margin.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              zorvik::outbound::short_call_deadline + test_support::scaled(std::chrono::seconds(3)));
    // Memory may grow by at most twice the answer limit plus 16 MiB, so an answer is not buffered
    // far past its limit.
    EXPECT_LT(memory.growth(), test_support::memory_bound(2 * max_upgrade_answer + (16u << 20))) << c.cause;
    EXPECT_TRUE(log.has(logger::level_t::warning, "GET " + hostile.origin() + "/upgrade_version: " + c.cause + "."))
        << c.cause;
  }
  // None of the failed answers may reach the main window.
  EXPECT_TRUE(main_window.received().empty());
}

class svcset_test : public page_api_test {
 protected:
  // The program sits two folders above the executable's folder.
  void SetUp() override {
    std::filesystem::create_directories(app_dir.file("a/b"));
    // The executable folder is set to a/b/, so ../../ from it lands on app_dir itself, where
    // program() lives.
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.file("a/b").string() + "/"));
  }
  std::filesystem::path program() const { return app_dir.file("qysvcset64.exe"); }
};

TEST_F(svcset_test, starts_the_settings_program_in_its_folder_then_quits) {
  write_recording_program(program(), 0, "pwd > \"$0.pwd\"\n");
  int quits = 0;
  launch_svcset_and_quit([&] { ++quits; });
  // The settings program is started with -autorun, and quit is called exactly once.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(wait_until_recorded(program(), "-autorun"), "-autorun\n");
  // The program ran in its own folder, app_dir.
  EXPECT_EQ(app_dir.read_file("qysvcset64.exe.pwd"), std::filesystem::canonical(app_dir.path()).string() + "\n");
}

TEST_F(svcset_test, missing_program_changes_nothing) {
  int quits = 0;
  // Without the program nothing starts and quit is never called.
  launch_svcset_and_quit([&] { ++quits; });
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace zorvik::testing

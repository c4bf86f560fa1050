// The upgrade request against a local stand-in for the café server, and the service-settings
// launch.
#include <filesystem>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "cpp_lib/page_api/cashier/tests/page_api_fixture.h"
#include "cpp_lib/page_api/cashier/tests/recording_window.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "tests/support/local_http_server.h"

namespace zorvik::testing {
namespace {

// Stands in for the café server.
class cafe_server_t : public test_support::local_http_server {
 public:
  std::string port() const { return std::to_string(local_http_server::port()); }
};

class upgrade_test : public page_api_test {
 protected:
  recording_window_t main_window{L"upgrade_test_main", WM_CASHIER_UPGRADE};
  cafe_server_t cafe;
};

TEST_F(upgrade_test, answer_body_reaches_the_main_window) {
  const std::string body = R"({"type":"cashier_upgrade","text":"it's \"new\"\n网"})";
  cafe.server().Get("/upgrade_version", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());
  EXPECT_EQ(main_window.received(), (std::vector<received_message_t>{{WM_CASHIER_UPGRADE, 0, body}}));
  EXPECT_FALSE(log.contains("request upgrade version failed."));
}

TEST_F(upgrade_test, redirect_is_followed) {
  cafe.server().Get("/upgrade_version", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v2"); });
  cafe.server().Get("/v2", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/plain"); });
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());
  EXPECT_EQ(main_window.received(), (std::vector<received_message_t>{{WM_CASHIER_UPGRADE, 0, "{}"}}));
}

TEST_F(upgrade_test, failed_requests_only_log_a_warning) {
  request_upgrade_version("127.0.0.1", cafe.port(), main_window.window(), log.callback());  // 404
  EXPECT_TRUE(log.has(logger::level_t::warning, "request upgrade version failed."));
  std::string closed_port;
  {
    cafe_server_t gone;
    closed_port = gone.port();
  }
  request_upgrade_version("127.0.0.1", closed_port, main_window.window(), log.callback());  // refused
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(main_window.received().empty());
}

class svcset_test : public page_api_test {
 protected:
  // The program sits two folders above the executable's folder.
  void SetUp() override {
    std::filesystem::create_directories(app_dir.file("a/b"));
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir.file("a/b").string() + "/"));
  }
  std::filesystem::path program() const { return app_dir.file("qysvcset64.exe"); }
};

TEST_F(svcset_test, starts_the_settings_program_in_its_folder_then_quits) {
  write_recording_program(program(), 0, "pwd > \"$0.pwd\"\n");
  int quits = 0;
  launch_svcset_and_quit([&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(wait_until_recorded(program(), "-autorun"), "-autorun\n");
  EXPECT_EQ(app_dir.read_file("qysvcset64.exe.pwd"), std::filesystem::canonical(app_dir.path()).string() + "\n");
}

TEST_F(svcset_test, missing_program_changes_nothing) {
  int quits = 0;
  launch_svcset_and_quit([&] { ++quits; });
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace zorvik::testing

// The real program against a café server, cloud service and material host that trickle: start-up
// goes on, page calls are answered, and a quit during a call ends the program with status 0.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "cpp_lib/framework/outbound_http.h"
#include "tests/support/hostile_server.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

using test_support::hostile_server;
using test_support::hostile_t;

// How long a quit may take once the call it waited for has met its deadline.
constexpr auto quit_time = 30s;

class slow_servers_e2e_test : public olvane_test {};

// The quit cancels the query, and start-up ends there: no main page, no launch report.
TEST_F(slow_servers_e2e_test, a_quit_while_the_display_query_trickles_ends_start_up_there_with_0) {
  cafe.reset();
  set_machine_value(product_key, "zorvik_id", "Z-1");
  hostile_server trickling(hostile_t::trickle_head, nullptr, 100ms, "127.0.0.1", cafe_server::api_port);
  olvane_process& program = start();
  ASSERT_TRUE(test_support::wait_until([&] { return trickling.requests() >= 1; }, 60s));
  program.signal(SIGTERM);
  const auto status = program.wait_exit(test_support::scaled(quit_time));
  ASSERT_TRUE(status) << "the quit waited on the café server";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(log_has("error", "POST http://127.0.0.1:16520/get_desktop_show_screen: stopped."));
  EXPECT_TRUE(log_has("warning", "quit requested during start-up: start-up ends."));
  EXPECT_FALSE(log_has("info", "load_main_page displayscreen : main"));
  for (const auto& line : folder->log_lines()) EXPECT_FALSE(line.message.starts_with("report launch event")) << line.message;
}

TEST_F(slow_servers_e2e_test, a_trickling_cloud_holds_neither_the_start_nor_page_calls) {
  set_machine_value(product_key, "zorvik_id", "Z-1");
  hostile_server trickling(hostile_t::trickle_head, pki.get());
  const auto ca = std::filesystem::relative(pki->ca_cert(), folder->exe_dir());
  folder->write_config_ini("[log]\nlevel=1\n[cloud]\nurl=" + trickling.origin() + "\nca_file=" + ca.string() + "\n");
  start_until_loaded();
  EXPECT_NE(call("is_show_minsized", R"({"wnd_id":"main"})"), "<no reply>");
  EXPECT_TRUE(wait_for_log("report launch event failed1."));
  EXPECT_TRUE(wait_for_log("POST " + trickling.origin() + "/api/v1/upload_log: time-out."));
}

// The adapter query at the main page's load end runs beside the GUI thread: page calls are
// answered while the café server holds its answer, and a quit stops the query and ends with 0.
TEST_F(slow_servers_e2e_test, a_held_adapter_query_holds_neither_page_calls_nor_the_quit) {
  cafe->hold("/get_chadapter_info");
  olvane_process& program = start_until_loaded();
  ASSERT_TRUE(cafe->wait_for("/get_chadapter_info"));
  EXPECT_NE(call("is_show_minsized", R"({"wnd_id":"main"})"), "<no reply>");
  program.signal(SIGTERM);
  const auto status = program.wait_exit(test_support::scaled(quit_time));
  ASSERT_TRUE(status) << "the quit waited on the café server";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(log_has("error", "POST http://127.0.0.1:16520/get_chadapter_info: stopped."));
}

TEST_F(slow_servers_e2e_test, a_quit_during_a_download_from_a_slow_host_ends_with_0) {
  olvane_process& program = start_until_loaded();
  hostile_server slow(hostile_t::trickle_body);
  EXPECT_EQ(call("download_materials", R"({"url":")" + slow.origin() + R"(/ad1.zip"})"),
            R"({"code":0,"data":"","msg":""})");
  ASSERT_TRUE(test_support::wait_until([&] { return slow.requests() >= 1; }, 60s));
  program.signal(SIGTERM);
  const auto status = program.wait_exit(test_support::scaled(quit_time));
  ASSERT_TRUE(status) << "the quit waited on the material host";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace olvane_e2e

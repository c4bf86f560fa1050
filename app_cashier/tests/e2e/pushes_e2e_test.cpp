// Events from outside the pages reach the page "mainIndex" as AppCallback pushes: an order
// notice from the billing program through the charge-linkage server, and the upgrade announced
// by the named event, answered by the café server.
#include <gtest/gtest.h>
#include <httplib.h>

#include "app_cashier/tests/e2e/probe_console.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "tests/support/child_process.h"

namespace cashier_e2e {
namespace {

class pushes_e2e_test : public probe_console_test {};

TEST_F(pushes_e2e_test, an_order_notice_reaches_main_index_as_charge_linkage_4) {
  start_probe_console();
  ASSERT_TRUE(open_probe_page("mainIndex"));
  httplib::Client billing("127.0.0.1", 16505);

  const auto refused = billing.Post("/process_orders", "", "application/json");
  ASSERT_TRUE(refused) << "the charge-linkage server does not answer";
  EXPECT_EQ(refused->status, 503) << "no staff member signed in yet";

  EXPECT_EQ(call("bind_staff_ticket", R"({"id":"7","ticket":"staff-ticket"})"), R"({"code":0,"data":"","msg":""})");
  const auto done = billing.Post("/process_orders", "{}", "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(zorvik::parse_json_object(done->body).value_or(Json::Value())["err"], "成功") << done->body;

  const auto push = driver.wait_for_push("mainIndex", "charge_linkage");
  ASSERT_TRUE(push) << "no charge_linkage push reached mainIndex";
  EXPECT_EQ((*push)["value"], 4);
  EXPECT_EQ(driver.push_count("mainIndex", "charge_linkage"), 1) << "the refused notice was pushed too";
}

TEST_F(pushes_e2e_test, the_upgrade_event_brings_the_cafe_servers_answer_to_main_index) {
  cafe->answer_upgrade(200, R"({"type":"old","version":"2.0.1"})");
  start_probe_console();
  ASSERT_TRUE(open_probe_page("mainIndex"));
  ASSERT_EQ(call("bind_main_web", R"({"wnd_id":"mainIndex"})"), R"({"code":0,"data":"","msg":""})");

  // The café's update machinery announces itself with the event and keeps it while it waits.
  test_support::child_process updater({NAMED_OBJECTS_HELPER, "wait-event", "Global\\ZaredeRevarar", "1"});
  ASSERT_EQ(updater.read_line(), "waiting");

  const auto push = driver.wait_for_push("mainIndex", "cashier_upgrade", 60s);
  ASSERT_TRUE(push) << "no cashier_upgrade push reached mainIndex";
  EXPECT_EQ(zorvik::write_compact_json(*push), R"({"type":"cashier_upgrade","version":"2.0.1"})");
  const auto requests = cafe->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/upgrade_version"), requests.end());
  EXPECT_EQ(console->wait_exit(0ms), std::nullopt) << "with mainIndex bound the console stays";
}

}  // namespace
}  // namespace cashier_e2e

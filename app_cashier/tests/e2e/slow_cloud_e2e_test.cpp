// The real console relaying a hand-over to a cloud service that trickles its answer: the billing
// program gets the failure reply by the call's deadline, and a quit during the relay ends with 0.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <future>
#include <optional>

#include "app_cashier/tests/e2e/probe_console.h"
#include "cpp_lib/framework/outbound_http.h"
#include "tests/support/hostile_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/time_scale.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

using test_support::hostile_t;

class slow_cloud_e2e_test : public probe_console_test {
 protected:
  void SetUp() override {
    probe_console_test::SetUp();
    pki.emplace(folder->root() / "pki");
  }
  // Starts the console with the cloud service at `cloud` and a staff member signed in.
  void start_with_cloud(const test_support::hostile_server& cloud) {
    start_probe_console("[cloud]\nurl=" + cloud.origin() + "\nca_file=" + pki->ca_cert().string() + "\n");
    ASSERT_EQ(call("bind_staff_ticket", R"({"id":"7","ticket":"staff-ticket"})"), R"({"code":0,"data":"","msg":""})");
  }
  // The billing program's hand-over request, from a thread of its own: the status it got, 0 for none.
  std::future<int> begin_handover() {
    return std::async(std::launch::async, [] {
      httplib::Client billing("127.0.0.1", 16505);
      billing.set_read_timeout(120, 0);
      const auto answer = billing.Post("/begin_handover", "", "application/json");
      return answer ? answer->status : 0;
    });
  }

  std::optional<test_support::test_pki> pki;
};

TEST_F(slow_cloud_e2e_test, a_trickling_cloud_answers_504_by_the_deadline) {
  test_support::hostile_server cloud(hostile_t::trickle_head, &*pki);
  start_with_cloud(cloud);
  auto reply = begin_handover();
  ASSERT_EQ(reply.wait_for(test_support::scaled(zorvik::outbound::short_call_deadline + std::chrono::seconds(10))),
            std::future_status::ready);
  EXPECT_EQ(reply.get(), 504);
  EXPECT_TRUE(console->wait_for_log("charge_linkage", "/1001/api/v1/backend/jifei/handover: time-out."));
}

TEST_F(slow_cloud_e2e_test, a_quit_during_a_relay_to_a_trickling_cloud_ends_with_0) {
  test_support::hostile_server cloud(hostile_t::trickle_body, &*pki);
  start_with_cloud(cloud);
  auto reply = begin_handover();
  ASSERT_TRUE(test_support::wait_until([&] { return cloud.requests() == 1; }, std::chrono::seconds(30)));
  console->signal(SIGTERM);
  const auto status = console->wait_exit(test_support::scaled(std::chrono::seconds(30)));
  ASSERT_TRUE(status) << "the quit waited on the cloud service";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace cashier_e2e

// The console under the usual desktop open-file limit (1,024, soft and hard) while another local
// account holds slow readers of a large file on its file server from many loopback addresses:
// the console lives on, and a dialog its page asks for meanwhile opens.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "app_cashier/tests/e2e/popup_console.h"
#include "tests/support/other_user.h"
#include "tests/support/process_tree.h"
#include "tests/support/raw_http.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

constexpr int file_server_port = 9980;
constexpr int peer_addresses = 40;
constexpr int readers_per_address = 64;

// The open-file limit of this process, and so of the console it starts, for one test.
class scoped_open_file_limit {
 public:
  explicit scoped_open_file_limit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~scoped_open_file_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

class descriptors_e2e_test : public popup_console_test {};

TEST_F(descriptors_e2e_test, slow_readers_of_another_account_from_many_addresses_leave_the_console_its_dialogs) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another account";
  folder->write_app_file("html/large.bin", std::string(8 << 20, 'x'));
  {
    scoped_open_file_limit desktop_limit(1024);
    start_probe_console();
  }
  ASSERT_TRUE(console);
  const long threads_before = test_support::status_number(console->pid(), "Threads");

  // Each reader asks for the large file and never reads.
  test_support::child_as_user peers(test_support::other_user, [](const test_support::child_as_user::link_t& link) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::unique_ptr<::cashier_test::raw_connection>> readers;
    for (int address = 0; address < peer_addresses; ++address) {
      const std::string source = "127.1." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1);
      for (int i = 0; i < readers_per_address; ++i) {
        auto reader = std::make_unique<::cashier_test::raw_connection>(file_server_port, source.c_str());
        reader->send_text("GET /html/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        readers.push_back(std::move(reader));
      }
    }
    link.report(1);
    link.wait_for_release();
    return 0;
  });
  ASSERT_EQ(peers.report(120s), 1);

  const std::string window = open_popup("notice", "notice", R"("location":"center","width":400,"height":300)");
  EXPECT_FALSE(window.empty()) << "the dialog did not open under the peers' load";
  EXPECT_FALSE(console->wait_exit(1s).has_value()) << "the console ended";
  EXPECT_LT(test_support::open_descriptors(console->pid()), 1024);
  EXPECT_LT(test_support::status_number(console->pid(), "Threads"), threads_before + 600);
  EXPECT_LT(test_support::status_number(console->pid(), "VmRSS"), 1024L * 1024) << "kB";
  peers.finish();
  EXPECT_EQ(call("pop_wnd", R"({"wnd_id":"notice","title":"notice"})"), empty_ok) << "the console stopped answering";
}

}  // namespace
}  // namespace cashier_e2e

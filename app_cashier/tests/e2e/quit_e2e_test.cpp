// A quit signal ends the console whatever it meets: a page's download waiting for its place in
// the save dialog, or a page whose calls queue up on the GUI thread.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "app_cashier/tests/e2e/probe_console.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

class quit_e2e_test : public probe_console_test {
 protected:
  void SetUp() override {
    probe_console_test::SetUp();
    if (HasFatalFailure()) return;
    start_probe_console();
  }

  // Entry lines "<name>(...)" of the page function `name` in the application log.
  std::size_t entry_lines(const std::string& name) const {
    const auto lines = folder->log_lines("app_cashier");
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.message.starts_with(name + "("); });
  }
};

// The page clicks a download link by script (no gesture): the save dialog asks for the place.
// The quit answers it as cancelled: nothing is saved.
TEST_F(quit_e2e_test, a_quit_signal_while_the_save_dialog_of_a_download_is_up_cancels_it_and_ends_with_status_0) {
  folder->write_app_file("html/report.csv", "a,b\n1,2\n");
  folder->write_app_file("html/download.html",
                         "<html><body><a id=\"get\" href=\"report.csv\" download>get</a>"
                         "<script>document.getElementById('get').click();</script></body></html>");
  ASSERT_TRUE(driver.navigate("main", html_page_url("download.html")));
  ASSERT_TRUE(test_support::wait_until([] {
    return !e2e_support::xdotool({"search", "--onlyvisible", "--name", "^Save$"}).empty();
  })) << "no save dialog";
  console->signal(SIGTERM);
  EXPECT_EQ(console->wait_exit(30s), 0);
  std::vector<std::string> saved;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder->root()))
    if (entry.path().filename().string().starts_with("report.csv") && entry.path().parent_path().filename() != "html")
      saved.push_back(entry.path().string());
  EXPECT_EQ(saved, std::vector<std::string>{});
}

// Page calls that each hold the GUI thread for a second (query_system_info samples the CPU for
// one) queue up: once the signal came none is served but the one under way, and the console
// ends soon after it.
TEST_F(quit_e2e_test, a_quit_signal_goes_before_the_page_calls_queued_and_they_are_not_served) {
  constexpr std::size_t queued = 20;
  auto replies = std::async(std::launch::async, [this] {
    return driver.call_all("main", std::vector<std::pair<std::string, std::string>>(queued, {"query_system_info", ""}),
                           15s);
  });
  ASSERT_TRUE(driver.wait_until_taken("main")) << "the page did not take its calls";
  console->signal(SIGTERM);
  EXPECT_EQ(console->wait_exit(60s), 0);
  const auto answered = replies.get();
  EXPECT_LE(std::count_if(answered.begin(), answered.end(), [](const auto& reply) { return reply.has_value(); }), 2)
      << "calls served after the signal";
  EXPECT_LE(entry_lines("query_system_info"), 2u) << "calls served after the signal";
}

}  // namespace
}  // namespace cashier_e2e

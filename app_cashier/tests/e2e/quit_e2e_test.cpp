// A quit signal ends the console whatever nested loop it meets: here a page's download waiting
// for its place in the save dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace cashier_e2e

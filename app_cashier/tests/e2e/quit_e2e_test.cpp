// A quit ends the console whatever it meets: a page's download waiting for its place in the save
// dialog, a display that stops answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_cashier/tests/e2e/probe_console.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/process_tree.h"
#include "tests/support/time_scale.h"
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

// WebKit's own print dialog runs a modal loop inside the engine that the quit cannot answer: a
// quit signal still ends the console, with status 0, once its bound has passed.
TEST_F(quit_e2e_test, a_quit_signal_while_the_engines_print_dialog_is_up_ends_with_status_0) {
  folder->write_app_file("html/print.html", "<html><body>to print<script>window.print();</script></body></html>");
  ASSERT_TRUE(driver.navigate("main", html_page_url("print.html")));
  ASSERT_TRUE(test_support::wait_until([] {
    return !e2e_support::xdotool({"search", "--onlyvisible", "--name", "^Print$"}).empty();
  })) << "no print dialog";
  console->signal(SIGTERM);
  EXPECT_EQ(console->wait_exit(test_support::scaled(60s)), 0);
}

// A web process that does not end when the console goes (here: stopped, as one the machine
// starves) is ended by the quit itself: none outlives the console.
TEST_F(quit_e2e_test, the_main_page_closed_while_a_web_process_is_stopped_leaves_no_web_process) {
  const auto before = test_support::live_web_processes(console->pid());
  ASSERT_TRUE(open_probe_page("second"));
  std::vector<pid_t> added;
  for (const pid_t process : test_support::live_web_processes(console->pid()))
    if (std::find(before.begin(), before.end(), process) == before.end()) added.push_back(process);
  ASSERT_EQ(added.size(), 1u) << "the page got no web process of its own";
  ASSERT_EQ(kill(added.front(), SIGSTOP), 0);
  driver.call("main", "close_pop_wnd", R"({"wnd_id":"main"})", 1s);
  EXPECT_EQ(console->wait_exit(60s), 0);
  EXPECT_TRUE(test_support::wait_until([&] {
    const auto fields = test_support::stat_fields(added.front());
    return fields.empty() || fields.front() == "Z";
  }, 10s)) << "the stopped web process outlived the console";
  kill(added.front(), SIGKILL);
}

// The X server stops answering, as when another client holds it grabbed on a busy machine: a quit
// signal that finds the GUI thread waiting on it ends the console once the signal's bound has
// passed, with status 0 and nothing of the console left while the display is still held: no web
// process (those wait on the display too), no named object, no message socket.
TEST_F(quit_e2e_test, a_quit_signal_while_a_page_call_waits_on_a_held_display_ends_with_status_0_and_leaves_nothing) {
  const int pid = console->pid();
  std::optional<int> status;
  {
    e2e_support::display_held held(*desktop);
    // A new page window needs the X server: the GUI thread waits on it from now on.
    EXPECT_EQ(driver.call("main", "pop_wnd",
                          R"({"wnd_id":"late","title":"late","url":"about:blank","location":"center","width":300,"height":200})",
                          3s),
              std::nullopt)
        << "the call did not wait";
    console->signal(SIGTERM);
    status = console->wait_exit(test_support::scaled(60s));
    EXPECT_TRUE(test_support::wait_until([&] {
      return e2e_support::other_processes(*desktop).empty() && e2e_support::named_objects().empty();
    }, 20s)) << "left: " << e2e_support::other_processes(*desktop).size() << " processes, "
             << e2e_support::named_objects().size() << " named objects";
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(folder->session_socket(pid))) << "the message socket is left";
}

}  // namespace
}  // namespace cashier_e2e

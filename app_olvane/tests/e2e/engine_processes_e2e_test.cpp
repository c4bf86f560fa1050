// olvane and the engine's web processes: a quit whatever state a web process is in, and a page
// whose web process ends under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/held_engine_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

class engine_processes_e2e_test : public olvane_test {
 protected:
  // The crash dumps the program wrote.
  std::vector<std::string> dumps() const {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder->exe_dir() / "Dump", missing))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // How many times the log says the main window closed.
  std::size_t closes_logged() const {
    std::size_t count = 0;
    for (const auto& line : folder->log_lines())
      count += line.message.find("**********OnDestroy**********") != std::string::npos;
    return count;
  }

  // How many lines of the program's output hold `text`.
  std::size_t lines_saying(const std::string& text) const {
    std::istringstream output(read_text(folder->program_output()));
    std::size_t count = 0;
    for (std::string line; std::getline(output, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  // A SIGTERM ends the program in order: status 0, no dump, the quit's lines in its log.
  void expect_orderly_quit(olvane_process& program, const std::string& when) {
    const std::size_t closes = closes_logged();
    const std::size_t dumps_before = dumps().size();
    const std::size_t output_before = read_text(folder->program_output()).size();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << when;
    EXPECT_EQ(dumps().size(), dumps_before) << when << ": a dump was written";
    EXPECT_EQ(closes_logged(), closes + 1) << when << ": the quit's lines are not in the log";
    const std::string output = read_text(folder->program_output());
    EXPECT_EQ(output.find("readPIDFromPeer", std::min(output_before, output.size())), std::string::npos) << when;
  }
};

// WebKit stops the program when a web process ends before it sent WebKit its id: a quit while
// one is held there, or held later in its start, still ends in order.
TEST_F(engine_processes_e2e_test, a_quit_while_a_web_process_is_held_in_its_start_ends_in_order) {
  struct row {
    const char* when;
    test_support::held_engine_process::moment at;
  };
  for (const auto& [when, at] : {row{"held before it sent its id", test_support::held_engine_process::moment::start},
                                 row{"held before its page reported it", test_support::held_engine_process::moment::page}}) {
    std::optional<pid_t> held;
    std::optional<std::reference_wrapper<olvane_process>> program;
    {
      test_support::held_engine_process holding(at);
      program = start();
      held = holding.wait();
    }
    ASSERT_TRUE(held) << when << ": no web process was held";
    expect_orderly_quit(*program, when);
    EXPECT_TRUE(test_support::stat_fields(*held).empty()) << when << ": the held process is left";
  }
}

// A quit while the main page's web process is stopped after its page loaded ends in order too.
TEST_F(engine_processes_e2e_test, a_quit_while_a_loaded_pages_web_process_is_stopped_ends_in_order) {
  olvane_process& program = start_until_loaded();
  const std::vector<pid_t> stopped = test_support::live_web_processes(program.pid());
  ASSERT_FALSE(stopped.empty());
  for (pid_t process : stopped) kill(process, SIGSTOP);
  expect_orderly_quit(program, "web processes stopped");
  for (pid_t process : stopped) EXPECT_TRUE(test_support::stat_fields(process).empty());
}

// Web processes that end before they sent WebKit its id (on which WebKit stopped the program)
// cost their pages a load: the main page's first process at start, two dialog pages' while the
// program runs, then the process of a dialog opened as the program quits.
TEST_F(engine_processes_e2e_test, web_processes_that_end_while_they_start_cost_their_pages_a_load_running_and_quitting) {
  test_support::web_processes_ended_at_start ending(1);
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(ending.ended(), 1);
  ASSERT_TRUE(test_support::wait_until([&] { return !driver->location("main").empty(); }, 30s));
  const std::string main_page = driver->location("main").substr(0, driver->location("main").find('?'));
  // One at a time: a page whose next process takes the other's end too is left unloaded.
  for (const char* name : {"first", "second"}) {
    ending.end_next(1);
    const std::string keys = R"({"wnd_id":")" + std::string(name) + R"(","title":"T","url":")" + main_page + "?name=" + name +
                             R"(","location":"center","width":400,"height":300})";
    EXPECT_EQ(call("pop_wnd", keys), R"({"code":0,"data":"","msg":""})") << name;
    EXPECT_TRUE(driver->wait_for_page(name)) << name << " did not load";
  }
  EXPECT_EQ(ending.ended(), 3);
  EXPECT_TRUE(test_support::wait_until([&] { return lines_saying("ended while it started") == 3; }, 30s))
      << read_text(folder->program_output());
  ending.end_next(1);
  const std::string last = R"({"wnd_id":"last","title":"T","url":")" + main_page + R"(?name=last","location":"center","width":400,"height":300})";
  EXPECT_EQ(call("pop_wnd", last), R"({"code":0,"data":"","msg":""})");
  expect_orderly_quit(program, "a dialog's process ended as the program quits");
}

// The main page's web process is killed: the page loads again and answers page calls.
TEST_F(engine_processes_e2e_test, the_main_page_loads_again_when_its_web_process_is_killed) {
  olvane_process& program = start_until_loaded();
  ASSERT_NE(call("get_sys_resolution_ratio", ""), "<no reply>");
  const int loads = driver->loads("main");
  for (pid_t process : test_support::live_web_processes(program.pid())) kill(process, SIGKILL);
  EXPECT_TRUE(test_support::wait_until([&] { return driver->loads("main") > loads; }, 60s)) << "the page stayed blank";
  // The reloaded page registers its bridge once its scripts ran, a moment after its load.
  EXPECT_TRUE(test_support::wait_until([&] { return call("get_sys_resolution_ratio", "") != "<no reply>"; }, 60s))
      << "the reloaded page answers no page call";
  expect_orderly_quit(program, "after the page loaded again");
}

}  // namespace
}  // namespace olvane_e2e

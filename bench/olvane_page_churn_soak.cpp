// olvane's main page opening 24 dialog pages and 8 off-screen pages every 11 s and closing them
// 7 s later, under an open-file limit of 1,024, as a busy café PC's pages may: every 15 s it
// prints the program's live web processes, its descriptors, the X server's open sockets (its
// clients and listeners) and the lines saying a web process ended while it started, and whether
// the program still runs. With "busy", two busy loops at nice 19 run beside it.
// Run as root for a network of its own (the café server's port is fixed):
// build/bench/olvane_page_churn_soak [SECONDS] [busy]   (180 s when not given; it starts its own X display)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/isolation.h"
#include "tests/support/process_tree.h"

namespace {

using namespace std::chrono_literals;
// A burst of pages opens every 11 s and is due to close 7 s later, so each burst is due to close
// about 4 s before the next one opens.
constexpr auto churn_period = 11s;
constexpr auto page_life = 7s;
constexpr auto sample_period = 15s;
constexpr int dialogs = 24;
constexpr int off_screen_pages = 8;
constexpr rlim_t open_file_limit = 1024;

// Sockets the process has open.
long open_sockets_of(pid_t process) {
  long sockets = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    std::error_code unreadable;
    sockets += std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with("socket:");
  }
  return sockets;
}

// Finds the desktop's process whose executable is named Xvfb and counts its sockets; -1 when no
// such process is found, and the table prints it as is.
long x_server_sockets(const e2e_support::private_desktop& desktop) {
  for (const pid_t process : desktop.processes()) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", error).filename() == "Xvfb")
      return open_sockets_of(process);
  }
  return -1;
}

// One per matching line, however often the text appears on it; a file that cannot be opened gives
// 0.
long lines_saying(const std::filesystem::path& file, const std::string& text) {
  std::ifstream output(file);
  long count = 0;
  for (std::string line; std::getline(output, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Each child lowers itself to nice 19 and spins forever, and a child that cannot renice exits at
// once; a failed fork is not recorded, so fewer than `count` loops may come back.
std::vector<pid_t> start_busy_loops(int count) {
  std::vector<pid_t> loops;
  for (int i = 0; i < count; ++i) {
    const pid_t loop = fork();
    if (loop == 0) {
      if (nice(19) == -1) _exit(1);
      // The empty asm with a memory clobber keeps the compiler from removing the endless loop.
      for (;;) asm volatile("" ::: "memory");
    }
    if (loop > 0) loops.push_back(loop);
  }
  return loops;
}

int fail(const char* what) {
  std::fprintf(stderr, "olvane_page_churn_soak: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which ends the churn loop before its first pass.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 180;
  const bool busy = argc > 2 && std::strcmp(argv[2], "busy") == 0;
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  olvane_e2e::cafe_server cafe;
  if (!cafe.listening()) return fail("the café server's port is taken");
  e2e_support::page_driver driver;
  olvane_e2e::run_folder folder;
  folder.write_app_file("html/index.html", driver.probe_page_html());
  folder.write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\n");
  folder.write_config("sysconfig.toml", "[config]\n");
  e2e_support::desktop_user_environment environment(folder.root());
  e2e_support::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) return fail(desktop.problem().c_str());
  // The program raises its soft limit to the hard one: both are lowered.
  const rlimit limit{open_file_limit, open_file_limit};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("the open-file limit cannot be lowered");
  olvane_e2e::olvane_process program(folder, {});
  if (!driver.wait_for_page("main", 60s)) return fail("olvane's main page did not load");
  const std::string location = driver.location("main");
  // The query is cut off so that each churned page loads the main page with its own ?name=
  // instead.
  const std::string main_page = location.substr(0, location.find('?'));
  const std::vector<pid_t> loops = busy ? start_busy_loops(2) : std::vector<pid_t>{};

  std::printf("olvane page churn, %s, open-file limit %llu\n", busy ? "two busy loops at nice 19" : "no other load",
              static_cast<unsigned long long>(open_file_limit));
  std::printf("%6s %14s %12s %10s %14s\n", "second", "web processes", "descriptors", "X sockets", "ended starting");
  const auto start = std::chrono::steady_clock::now();
  auto next_sample = start;
  auto next_burst = start;
  int burst = 0;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<std::pair<std::string, std::string>>>> to_close;
  // Each pass, about 200 ms apart, checks that the program lives, prints a due sample, starts a
  // due burst and closes the oldest due burst.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    const auto now = std::chrono::steady_clock::now();
    // An ended but unreaped child still answers kill(pid, 0), so waitpid with WNOHANG catches that
    // case too.
    if (kill(program.pid(), 0) != 0 || waitpid(program.pid(), nullptr, WNOHANG) == program.pid()) {
      std::printf("olvane ended during the churn\n");
      break;
    }
    if (now >= next_sample) {
      std::printf("%6lld %14zu %12ld %10ld %14ld\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                  test_support::live_web_processes(program.pid()).size(), test_support::open_descriptors(program.pid()),
                  x_server_sockets(desktop), lines_saying(folder.program_output(), "ended while it started"));
      std::fflush(stdout);
      // Advancing from the previous due time keeps samples on a 15 s grid; when a pass runs late,
      // for instance while call_all waits up to 10 s, the next passes print at once to catch up.
      next_sample += sample_period;
    }
    if (now >= next_burst) {
      std::vector<std::pair<std::string, std::string>> opens, closes;
      // Numbers 0 to 23 are dialog pages and 24 to 31 off-screen ones; names such as p3_25 stay
      // unique across bursts.
      for (int number = 0; number < dialogs + off_screen_pages; ++number) {
        const bool off_screen = number >= dialogs;
        const std::string name = std::string("p").append(std::to_string(burst)).append("_").append(std::to_string(number));
        opens.emplace_back("pop_wnd", R"({"wnd_id":")" + name + R"(","title":"T","url":")" + main_page + "?name=" + name +
                                          R"(","location":"center","width":300,"height":200,"osr":)" +
                                          (off_screen ? "true" : "false") + "}");
        // Off-screen pages need their own close call, close_pop_osr_wnd.
        closes.emplace_back(off_screen ? "close_pop_osr_wnd" : "close_pop_wnd", R"({"wnd_id":")" + name + R"("})");
      }
      driver.call_all("main", opens, 10s);
      // Due times grow with each burst, so the list stays in time order and only its front needs
      // checking.
      to_close.emplace_back(now + page_life, std::move(closes));
      ++burst;
      next_burst += churn_period;
    }
    // At most one due burst is closed per pass.
    if (!to_close.empty() && now >= to_close.front().first) {
      driver.call_all("main", to_close.front().second, 10s);
      to_close.erase(to_close.begin());
    }
    std::this_thread::sleep_for(200ms);
  }
  // The busy loops are killed and reaped before the program is asked to end.
  for (const pid_t loop : loops) kill(loop, SIGKILL);
  for (const pid_t loop : loops) waitpid(loop, nullptr, 0);
  program.signal(SIGTERM);
  const auto status = program.wait_exit(60s);
  // -1 stands for no exit status within 60 s; the web processes are counted after the wait, so any
  // left are ones that outlived the program's end.
  std::printf("quit: status %d; web processes left: %zu\n", status ? *status : -1,
              test_support::live_web_processes(program.pid()).size());
  return 0;
}

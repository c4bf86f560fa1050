// The console's start: the time from starting the process to its main page's load end, for the
// first start on a fresh desktop and for warm starts, and the proportional set size (PSS) of the
// console with all its processes (the engine's web and network processes) while it idles with
// the main page; next to a bare WebKitGTK program that loads the same page from the same server
// in the same run. The page tells its load end to the server it came from (load_end_server.h).
// Run as root for a network of its own (fixed ports): build/bench/cashier_start_bench
// (it starts its own X display; no display is needed).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "bench/load_end_server.h"
#include "bench/start_bench_support.h"
#include "tests/support/isolation.h"

namespace {

using namespace std::chrono_literals;

constexpr int warm_starts = 5;
constexpr auto idle_before_measuring = 5s;
constexpr auto give_up_after = 60s;

struct start_figures {
  std::vector<double> start_ms;  // first start, then the warm ones
  bench::tree_pss idle;          // after the last start
};

// One start of a program, timed to its page's load end; measures its PSS idle when `measure`
// is set. False when the page did not load.
bool time_one_start(bench::load_end_server& pages, const std::vector<std::string>& argv, bool measure, start_figures& figures) {
  const auto time = bench::time_one_start(
      argv, "/dev/null", [&] { return pages.next_load(pages.loads(), give_up_after); },
      [&](pid_t program) {
        if (!measure) return;
        std::this_thread::sleep_for(idle_before_measuring);
        figures.idle = bench::measure_tree_pss(program);
      });
  if (time) figures.start_ms.push_back(*time);
  return time.has_value();
}

// A run folder with the console configured for the page, the environment of a desktop user
// living in it and a private desktop: what a machine just started offers a program's first start.
class fresh_desktop {
 public:
  explicit fresh_desktop(const std::string& page_url)
      : environment_(folder_.root()), desktop_(folder_.root() / "desktop", {}) {
    folder_.write_config_ini("[config]\nurl = " + page_url + "\n");
    folder_.write_config_toml("[config]\nserverip = \"127.0.0.1\"\n");
    if (!desktop_.ready()) std::fprintf(stderr, "%s\n", desktop_.problem().c_str());
  }
  bool ready() const { return desktop_.ready(); }
  std::vector<std::string> console() const { return {folder_.executable().string()}; }
  std::string console_output() const { return folder_.console_output().string(); }

 private:
  cashier_e2e::run_folder folder_;
  cashier_e2e::desktop_user_environment environment_;
  cashier_e2e::private_desktop desktop_;
};

void print(const char* name, const start_figures& figures) {
  std::vector<double> warm(figures.start_ms.begin() + 1, figures.start_ms.end());
  std::printf("%-22s first start %7.0f ms   warm starts median %7.0f ms (min %.0f, max %.0f, %zu starts)\n", name,
              figures.start_ms.front(), bench::percentile(warm, 0.5), *std::min_element(warm.begin(), warm.end()),
              *std::max_element(warm.begin(), warm.end()), warm.size());
  std::printf("%-22s idle PSS %7.1f MiB in %d processes:", "", figures.idle.kib / 1024.0, figures.idle.processes);
  for (const auto& [process, kib] : figures.idle.kib_by_name) std::printf("  %s %.1f MiB", process.c_str(), kib / 1024.0);
  std::printf("\n%-22s idle, pages counted once %7.1f MiB\n", "", figures.idle.distinct_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return bench::run_bare_webkit(argv[2]);
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  bench::load_end_server pages("/html/index.html");
  const std::vector<std::string> bare{std::filesystem::read_symlink("/proc/self/exe").string(), "--bare", pages.url()};
  const auto failed = [](const std::string& console_output) {
    std::fprintf(stderr, "a start did not load its page within %lld s (console output: %s)\n",
                 static_cast<long long>(give_up_after.count()), console_output.c_str());
    return 1;
  };

  // Each program's first start is the first start on a desktop of its own: the first program
  // started on a desktop pays for what the desktop starts on request, and the next one finds it
  // running.
  start_figures console_figures, bare_figures;
  {
    const fresh_desktop own(pages.url());
    if (!own.ready()) return 1;
    if (!time_one_start(pages, bare, false, bare_figures)) return failed(own.console_output());
  }
  const fresh_desktop desktop(pages.url());
  if (!desktop.ready()) return 1;
  const std::vector<std::string> console = desktop.console();
  start_figures unused;  // the bare program's own first start on this desktop, timed above
  if (!time_one_start(pages, console, false, console_figures) || !time_one_start(pages, bare, false, unused))
    return failed(desktop.console_output());

  // Warm starts alternate, so that both see the same machine.
  for (int run = 1; run <= warm_starts; ++run) {
    const bool last = run == warm_starts;
    if (!time_one_start(pages, console, last, console_figures) || !time_one_start(pages, bare, last, bare_figures))
      return failed(desktop.console_output());
  }
  std::printf("start to main page load end, and PSS idle with the main page %s\n",
              test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");
  print("cashier", console_figures);
  print("bare WebKitGTK program", bare_figures);
  return 0;
}

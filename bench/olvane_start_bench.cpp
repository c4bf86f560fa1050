// olvane's start: the time from starting the process to its main page's load end, median and p90
// over repeated starts; the proportional set size (PSS) of olvane with its engine processes at
// load end and after a minute idle, and the CPU it used in that minute; next to a bare WebKitGTK
// program loading the same page in the same run. Both pages tell their load end to the bench's
// page server (load_end_server.h); olvane serves its copy itself. How long after the load end
// olvane's own load-end work reaches the fake café server (its "/get_chadapter_info" request) is
// shown too.
// Run as root for a network of its own (the café server's port is fixed):
// build/bench/olvane_start_bench (it starts its own X display; no display is needed).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "bench/load_end_server.h"
#include "bench/start_bench_support.h"
#include "tests/support/isolation.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using clock_type = bench::load_end_clock;

constexpr int starts = 10;
constexpr auto idle_period = 60s;
constexpr auto give_up_after = 60s;

struct start_figures {
  std::vector<double> start_ms;
  bench::tree_pss at_load_end, after_idle;
  double idle_cpu_seconds = 0;
};

// One start of a program, timed to the load end `next_load_end` reports; with `measure`, its
// PSS at load end and after the idle period, and its CPU in that period. False when the page did
// not load.
bool time_one_start(const std::vector<std::string>& argv,
                    const std::function<std::optional<clock_type::time_point>()>& next_load_end, bool measure,
                    const std::string& output, start_figures& figures) {
  const auto time = bench::time_one_start(argv, output, next_load_end, [&](pid_t program) {
    if (!measure) return;
    figures.at_load_end = bench::measure_tree_pss(program);
    const double cpu_before = bench::tree_cpu_seconds(program);
    std::this_thread::sleep_for(idle_period);
    figures.idle_cpu_seconds = bench::tree_cpu_seconds(program) - cpu_before;
    figures.after_idle = bench::measure_tree_pss(program);
  });
  if (time) figures.start_ms.push_back(*time);
  return time.has_value();
}

void print_pss(const char* when, const bench::tree_pss& pss) {
  std::printf("%-24s PSS %-14s %7.1f MiB in %d processes:", "", when, pss.kib / 1024.0, pss.processes);
  for (const auto& [process, kib] : pss.kib_by_name) std::printf("  %s %.1f MiB", process.c_str(), kib / 1024.0);
  std::printf("\n%-24s %-18s pages counted once %7.1f MiB\n", "", "", pss.distinct_kib / 1024.0);
}

void print(const char* name, const start_figures& figures) {
  std::printf("%-24s start to load end median %6.0f ms, p90 %6.0f ms (min %.0f, max %.0f, %zu starts)\n", name,
              bench::percentile(figures.start_ms, 0.5), bench::percentile(figures.start_ms, 0.9),
              *std::min_element(figures.start_ms.begin(), figures.start_ms.end()),
              *std::max_element(figures.start_ms.begin(), figures.start_ms.end()), figures.start_ms.size());
  print_pss("at load end", figures.at_load_end);
  print_pss("after idle", figures.after_idle);
  std::printf("%-24s CPU over %lld s idle  %.2f s (%.2f %%)\n", "", static_cast<long long>(idle_period.count()),
              figures.idle_cpu_seconds, 100.0 * figures.idle_cpu_seconds / idle_period.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare") return bench::run_bare_webkit(argv[2]);
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  olvane_e2e::cafe_server cafe;
  if (!cafe.listening()) {
    std::fprintf(stderr, "the café server's port %d is taken\n", olvane_e2e::cafe_server::api_port);
    return 1;
  }
  bench::load_end_server pages("/html/index.html");
  olvane_e2e::run_folder folder;
  folder.write_app_file("html/index.html", pages.page());
  folder.write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\n");
  folder.write_config("sysconfig.toml", "[config]\n");
  e2e_support::desktop_user_environment environment(folder.root());
  e2e_support::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) {
    std::fprintf(stderr, "%s\n", desktop.problem().c_str());
    return 1;
  }
  const std::vector<std::string> olvane{folder.executable().string()};
  const std::vector<std::string> bare{std::filesystem::read_symlink("/proc/self/exe").string(), "--bare", pages.url()};
  std::vector<double> cafe_request_after_load_end_ms;
  const auto olvane_load_end = [&] {
    const std::size_t cafe_requests_seen = cafe.requests("/get_chadapter_info").size();
    const auto loaded = pages.next_load(pages.loads(), give_up_after);
    if (!loaded) return loaded;
    std::optional<clock_type::time_point> asked;
    test_support::wait_until([&] {
      const auto requests = cafe.requests("/get_chadapter_info");
      if (requests.size() > cafe_requests_seen) asked = requests[cafe_requests_seen].at;
      return asked.has_value();
    }, give_up_after);
    if (!asked) return std::optional<clock_type::time_point>();
    cafe_request_after_load_end_ms.push_back(std::chrono::duration<double, std::milli>(*asked - *loaded).count());
    return loaded;
  };
  const auto bare_load_end = [&] { return pages.next_load(pages.loads(), give_up_after); };

  // Alternating, so that both see the same machine.
  start_figures olvane_figures, bare_figures;
  for (int run = 0; run < starts; ++run) {
    const bool last = run == starts - 1;
    if (!time_one_start(olvane, olvane_load_end, last, folder.program_output().string(), olvane_figures) ||
        !time_one_start(bare, bare_load_end, last, "/dev/null", bare_figures)) {
      std::fprintf(stderr, "a start did not load its page within %lld s (olvane's output: %s)\n",
                   static_cast<long long>(give_up_after.count()), folder.program_output().c_str());
      return 1;
    }
  }
  std::printf("start to main page load end, PSS and idle CPU with the main page %s\n",
              test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");
  print("olvane", olvane_figures);
  std::printf("%-24s café server asked after load end median %.0f ms (min %.0f, max %.0f)\n", "",
              bench::percentile(cafe_request_after_load_end_ms, 0.5),
              *std::min_element(cafe_request_after_load_end_ms.begin(), cafe_request_after_load_end_ms.end()),
              *std::max_element(cafe_request_after_load_end_ms.begin(), cafe_request_after_load_end_ms.end()));
  print("bare WebKitGTK program", bare_figures);
  return 0;
}

// olvane's dialog pages: the time from a pop_wnd call to the load end of the new dialog's page,
// as median and p99 over repeated opens and closes; and the CPU that olvane with its engine
// processes uses over a quiet period while a dialog page holds the screen lock (its timer ticks
// every 100 ms), next to the same period with that page shown but unlocked. The calls come from
// olvane's main page, a probe page the end-to-end harness drives; the dialog's page tells its
// load end to the server it came from.
// Run as root for a network of its own (the café server's port is fixed):
// build/bench/olvane_dialog_bench (it starts its own X display; no display is needed).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "bench/load_end_server.h"
#include "bench/start_bench_support.h"
#include "tests/support/isolation.h"

namespace {

using namespace std::chrono_literals;
constexpr int timed_opens = 30;
constexpr auto quiet_period = 20s;
constexpr auto settle = 3s;
constexpr auto give_up_after = 60s;

class dialog_bench {
 public:
  dialog_bench(e2e_support::page_driver& driver, bench::load_end_server& pages, pid_t program)
      : driver_(driver), pages_(pages), program_(program) {}

  // pop_wnd of the page `name`; the milliseconds to its load end, nullopt when it did not load.
  std::optional<double> open(const std::string& name) {
    const std::string description = R"({"wnd_id":")" + name + R"(","title":")" + name + R"(","url":")" + pages_.url() +
                                    R"(","location":"center","width":600,"height":400})";
    return pages_.ms_to_next_load([&] { return call("pop_wnd", description); }, give_up_after);
  }
  bool call(const std::string& name, const std::string& params) {
    return driver_.call("main", name, params).has_value();
  }
  bool call_for(const std::string& name, const std::string& page) {
    return call(name, R"({"wnd_id":")" + page + R"("})");
  }
  // The CPU share (percent of one core) of the program with its processes over the quiet period.
  double quiet_cpu_percent() {
    std::this_thread::sleep_for(settle);
    const double before = bench::tree_cpu_seconds(program_);
    std::this_thread::sleep_for(quiet_period);
    const double used = bench::tree_cpu_seconds(program_) - before;
    return 100.0 * used / std::chrono::duration<double>(quiet_period).count();
  }

 private:
  e2e_support::page_driver& driver_;
  bench::load_end_server& pages_;
  pid_t program_;
};

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main() {
  {
    using namespace test_support::isolate;
    test_support::isolate_test_process(network | network_link | shared_memory | processes);
  }
  olvane_e2e::cafe_server cafe;
  if (!cafe.listening()) return fail("the café server's port is taken");
  bench::load_end_server pages("/dialog.html");
  e2e_support::page_driver driver;
  olvane_e2e::run_folder folder;
  folder.write_app_file("html/index.html", driver.probe_page_html());
  folder.write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\n");
  folder.write_config("sysconfig.toml", "[config]\n");
  e2e_support::desktop_user_environment environment(folder.root());
  e2e_support::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) return fail(desktop.problem().c_str());
  olvane_e2e::olvane_process program(folder, {});
  if (!driver.wait_for_page("main", give_up_after)) return fail("olvane's main page did not load");

  dialog_bench bench(driver, pages, program.pid());
  std::vector<double> open_ms;
  for (int i = 0; i < timed_opens; ++i) {
    const auto time = bench.open("bench");
    if (!time) return fail("a dialog page did not load");
    open_ms.push_back(*time);
    if (!bench.call_for("close_pop_wnd", "bench")) return fail("close_pop_wnd did not answer");
  }

  if (!bench.open("lock")) return fail("the page to lock did not load");
  if (!bench.call_for("lock_screen", "lock")) return fail("lock_screen did not answer");
  const double locked = bench.quiet_cpu_percent();
  if (!bench.call_for("unlock_screen", "lock") || !bench.call_for("show_pop_wnd", "lock")) return fail("the page did not show unlocked");
  const double unlocked = bench.quiet_cpu_percent();

  std::printf("dialog pages %s\n", test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");
  std::printf("pop_wnd to load end: median %.0f ms, p99 %.0f ms (min %.0f, max %.0f, %d opens and closes)\n",
              bench::percentile(open_ms, 0.5), bench::percentile(open_ms, 0.99),
              *std::min_element(open_ms.begin(), open_ms.end()), *std::max_element(open_ms.begin(), open_ms.end()),
              timed_opens);
  std::printf("CPU over %lld s with a locked dialog page: %.2f %%; with it shown unlocked: %.2f %%\n",
              static_cast<long long>(quiet_period.count()), locked, unlocked);
  program.signal(SIGTERM);
  program.wait_exit(give_up_after);
  return 0;
}

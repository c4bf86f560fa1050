// The console's pop-up page windows: the time from a pop_wnd call to the load end of the new
// dialog's page, as median and p99 over repeated opens and closes; the proportional set size
// (PSS) of the console with all its processes that each open pop-up adds; and the PSS, the
// processes and the windows left after the pop-ups are closed again (their browsers and web
// processes must be gone). The calls come from the console's main page, a probe page the
// end-to-end harness drives; the pop-up page tells its load end to the server it came from.
// Run as root for a network of its own (fixed ports): build/bench/popup_bench
// (it starts its own X display; no display is needed).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "tests/support/e2e/page_driver.h"
#include "tests/support/e2e/x_desktop.h"
#include "bench/load_end_server.h"
#include "tests/support/isolation.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

constexpr int timed_opens = 30;
constexpr int measured_popups = 3;
constexpr auto settle = 3s;
constexpr auto give_up_after = 60s;

struct footprint {
  long pss_kib = 0;
  std::size_t processes = 0;
  std::size_t windows = 0;
};

footprint measure(pid_t console) {
  std::this_thread::sleep_for(settle);
  footprint figures;
  for (pid_t pid : test_support::process_tree(console)) {
    figures.pss_kib += test_support::pss_kib(pid);
    ++figures.processes;
  }
  figures.windows = cashier_e2e::visible_windows(console).size();
  return figures;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
  return values[at];
}

class popup_bench {
 public:
  popup_bench(cashier_e2e::page_driver& driver, bench::load_end_server& pages, pid_t console)
      : driver_(driver), pages_(pages), console_(console) {}

  // pop_wnd of the page `name`; the milliseconds to its load end, nullopt when it did not load.
  std::optional<double> open(const std::string& name) {
    const std::string description = R"({"wnd_id":")" + name + R"(","title":")" + name + R"(","url":")" + pages_.url() +
                                    R"(","location":"left_top","width":600,"height":400})";
    return pages_.ms_to_next_load([&] { return driver_.call("main", "pop_wnd", description).has_value(); },
                                  give_up_after);
  }
  bool close(const std::string& name) {
    return driver_.call("main", "close_pop_wnd", R"({"wnd_id":")" + name + R"("})").has_value();
  }
  // Waits until the console has no more processes than `processes`.
  bool wait_for_processes(std::size_t processes) {
    return test_support::wait_until(
        [&] { return test_support::process_tree(console_).size() <= processes; }, give_up_after);
  }

 private:
  cashier_e2e::page_driver& driver_;
  bench::load_end_server& pages_;
  pid_t console_;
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
  bench::load_end_server pages("/popup.html");
  cashier_e2e::page_driver driver;
  cashier_e2e::run_folder folder;
  folder.write_app_file("html/index.html", driver.probe_page_html());
  folder.write_config_toml("[config]\nserverip = \"127.0.0.1\"\n");
  cashier_e2e::desktop_user_environment environment(folder.root());
  cashier_e2e::private_desktop desktop(folder.root() / "desktop", {});
  if (!desktop.ready()) return fail(desktop.problem().c_str());
  cashier_e2e::cashier_process console(folder);
  if (!driver.wait_for_page("main", give_up_after)) return fail("the console's main page did not load");

  popup_bench bench(driver, pages, console.pid());
  const footprint idle = measure(console.pid());

  std::vector<double> open_ms;
  for (int i = 0; i < timed_opens; ++i) {
    const auto time = bench.open("bench");
    if (!time) return fail("a pop-up did not load its page");
    open_ms.push_back(*time);
    if (!bench.close("bench")) return fail("close_pop_wnd did not answer");
  }

  for (int i = 0; i < measured_popups; ++i) {
    if (!bench.open("bench" + std::to_string(i))) return fail("a pop-up did not load its page");
  }
  const footprint open = measure(console.pid());
  for (int i = 0; i < measured_popups; ++i) bench.close("bench" + std::to_string(i));
  const bool processes_gone = bench.wait_for_processes(idle.processes);
  const footprint closed = measure(console.pid());

  std::printf("pop-up windows %s\n", test_support::isolated() ? "(own network namespace)" : "(not isolated: run as root)");
  std::printf("pop_wnd to load end: median %.0f ms, p99 %.0f ms (min %.0f, max %.0f, %d opens and closes)\n",
              percentile(open_ms, 0.5), percentile(open_ms, 0.99), *std::min_element(open_ms.begin(), open_ms.end()),
              *std::max_element(open_ms.begin(), open_ms.end()), timed_opens);
  std::printf("PSS idle with the main page: %.1f MiB in %zu processes, %zu windows\n", idle.pss_kib / 1024.0,
              idle.processes, idle.windows);
  std::printf("PSS with %d pop-ups open: %.1f MiB in %zu processes, %zu windows (%.1f MiB a pop-up)\n",
              measured_popups, open.pss_kib / 1024.0, open.processes, open.windows,
              (open.pss_kib - idle.pss_kib) / 1024.0 / measured_popups);
  std::printf("PSS after closing them: %.1f MiB in %zu processes, %zu windows; their web processes %s\n",
              closed.pss_kib / 1024.0, closed.processes, closed.windows, processes_gone ? "gone" : "NOT gone");
  console.signal(SIGTERM);
  console.wait_exit(give_up_after);
  return processes_gone && closed.windows <= idle.windows ? 0 : 1;
}

#pragma once
// What the start benchmarks of both programs share: the bare WebKitGTK program they are measured
// next to, the PSS and CPU time of a program with all its processes, and percentiles of timings.
#include <sys/types.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/child_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace bench {

// The bare program: a WebKitGTK view in an off-screen window of the screen's size, as the
// programs' hidden main pages (the window draws nothing: its updates wait), loading `url`; it
// runs until it is ended.
inline int run_bare_webkit(const char* url) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gdk_window_freeze_updates(gtk_widget_get_window(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  return 0;
}

// The proportional set size of a program and the processes below it, and the memory they hold
// with every page counted once (which, unlike PSS, other programs on the machine do not change).
struct tree_pss {
  long kib = 0;
  int processes = 0;
  std::map<std::string, long> kib_by_name;  // by executable name
  long distinct_kib = 0;
};

inline tree_pss measure_tree_pss(pid_t root) {
  tree_pss figures;
  const std::vector<pid_t> tree = test_support::process_tree(root);
  figures.distinct_kib = test_support::distinct_resident_kib(tree);
  for (pid_t pid : tree) {
    const long pss = test_support::pss_kib(pid);
    figures.kib += pss;
    figures.kib_by_name[test_support::executable_name(pid)] += pss;
    ++figures.processes;
  }
  return figures;
}

// The CPU time a program and the processes below it used so far, in seconds.
inline double tree_cpu_seconds(pid_t root) {
  double total = 0;
  for (pid_t pid : test_support::process_tree(root)) total += test_support::cpu_seconds(pid);
  return total;
}

// The value below which `share` (0..1) of the values lie; 0 for none.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// One start of a program: spawns `argv` (output to `output`), waits for the load end that
// `next_load_end` reports, runs `at_load_end` with the program's pid, then ends the program with
// SIGTERM and waits until all its processes are gone (the engine's end after their program; the
// next start must not meet them). The start-to-load-end time in ms; nullopt when the page did
// not load or the processes did not end.
using load_end_clock = std::chrono::steady_clock;
inline std::optional<double> time_one_start(const std::vector<std::string>& argv, const std::string& output,
                                            const std::function<std::optional<load_end_clock::time_point>()>& next_load_end,
                                            const std::function<void(pid_t)>& at_load_end) {
  constexpr auto give_up_after = std::chrono::seconds(60);
  const auto started = load_end_clock::now();
  test_support::child_process program(argv, output);
  const auto loaded = next_load_end();
  if (!loaded) return std::nullopt;
  at_load_end(program.pid());
  const std::vector<pid_t> tree = test_support::process_tree(program.pid());
  program.kill(SIGTERM);
  program.wait_for(give_up_after);
  const bool ended = test_support::wait_until(
      [&] { return std::none_of(tree.begin(), tree.end(), [](pid_t pid) { return !test_support::stat_fields(pid).empty(); }); },
      give_up_after);
  if (!ended) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*loaded - started).count();
}

}  // namespace bench

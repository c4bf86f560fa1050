#pragma once
// What the start benchmarks of both programs share: the bare WebKitGTK program they are measured
// next to, the PSS of a program with all its processes, and percentiles of timings.
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/webkit/cef_webkit.h"
#include "tests/support/process_tree.h"

namespace bench {

// The bare program: a WebKitGTK view in an off-screen window of the screen's size, as the
// programs' hidden main pages, loading `url`; it runs until it is ended.
inline int run_bare_webkit(const char* url) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  return 0;
}

// The proportional set size of a program and the processes below it.
struct tree_pss {
  long kib = 0;
  int processes = 0;
  std::map<std::string, long> kib_by_name;  // by executable name
};

inline tree_pss measure_tree_pss(pid_t root) {
  tree_pss figures;
  for (pid_t pid : test_support::process_tree(root)) {
    const long pss = test_support::pss_kib(pid);
    figures.kib += pss;
    figures.kib_by_name[test_support::executable_name(pid)] += pss;
    ++figures.processes;
  }
  return figures;
}

// The value below which `share` (0..1) of the values lie; 0 for none.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

}  // namespace bench

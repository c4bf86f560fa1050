#pragma once
// What the benchmarks of page windows in this process share: pumping the GUI loop until a
// condition holds, and the CPU this process and the engine's processes spend while the loop runs.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"
#include "tests/support/process_tree.h"

namespace bench {

// Pumps the GUI loop until `done` holds; false after `give_up_after`.
template <class Predicate>
bool pump_until(Predicate done, std::chrono::steady_clock::duration give_up_after) {
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    win::pump_messages();
  }
  return true;
}

inline std::vector<double> cpu_seconds_each(const std::vector<pid_t>& processes) {
  std::vector<double> seconds;
  for (pid_t pid : processes) seconds.push_back(test_support::cpu_seconds(pid));
  return seconds;
}

// CPU seconds the processes spent since `before`; one that ended meanwhile reads as 0 and is left
// out rather than counted as negative time.
inline double cpu_seconds_since(const std::vector<pid_t>& processes, const std::vector<double>& before) {
  double total = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const double now = test_support::cpu_seconds(processes[i]);
    if (now >= before[i]) total += now - before[i];
  }
  return total;
}

// Runs the GUI loop (blocking, as the programs do) for `period`; CPU seconds of this process and
// of the rest of its tree (the engine's processes) meanwhile.
inline std::pair<double, double> gui_loop_cpu_seconds(std::chrono::steady_clock::duration period) {
  const std::vector<pid_t> tree = test_support::process_tree(getpid());
  const std::vector<pid_t> others(tree.begin() + 1, tree.end());
  const double own_before = test_support::cpu_seconds(getpid());
  const std::vector<double> others_before = cpu_seconds_each(others);
  std::thread([period] {
    std::this_thread::sleep_for(period);
    win::post_to_gui_thread([] { PostQuitMessage(0); });
  }).detach();
  win::run_message_loop();
  return {test_support::cpu_seconds(getpid()) - own_before, cpu_seconds_since(others, others_before)};
}

}  // namespace bench

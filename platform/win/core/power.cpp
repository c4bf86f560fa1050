#include "platform/win/core/power.h"

#include <mutex>

#include "platform/win/core/process.h"

namespace win {
namespace {

std::mutex runner_mutex;
command_runner custom_runner;

// A power command that has not ended by then (one that waits for an answer nobody gives) fails.
constexpr int command_limit_ms = 10000;

bool run_and_wait(const std::vector<std::string>& argv) {
  const auto child = start_process({make_command_line(argv), false});
  return child && child->wait(command_limit_ms) && child->exit_code() == 0;
}

}  // namespace

void set_power_command_runner(command_runner runner) {
  std::lock_guard lock(runner_mutex);
  custom_runner = std::move(runner);
}

bool exit_windows(unsigned flags) {
  std::vector<std::string> argv{"systemctl"};
  if (flags & ewx_force) argv.push_back("--ignore-inhibitors");
  if (flags & ewx_shutdown)
    argv.push_back("poweroff");
  else if (flags & ewx_reboot)
    argv.push_back("reboot");
  else
    return false;
  command_runner runner;
  {
    std::lock_guard lock(runner_mutex);
    runner = custom_runner;
  }
  return runner ? runner(argv) : run_and_wait(argv);
}

}  // namespace win

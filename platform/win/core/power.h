// Ending the session: shutdown and reboot through systemd (logind decides whether the
// caller may), started with argv, never through a shell. Tests replace the runner.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win {

// ExitWindowsEx flags the callers pass.
constexpr unsigned ewx_shutdown = 1;
constexpr unsigned ewx_reboot = 2;
constexpr unsigned ewx_force = 4;

// Runs argv and tells whether it succeeded (exit status 0).
using command_runner = std::function<bool(const std::vector<std::string>& argv)>;

// Replaces the runner (tests); an empty function restores the real one.
void set_power_command_runner(command_runner runner);

// Shuts down (ewx_shutdown) or reboots (ewx_reboot); ewx_force also overrides applications'
// inhibitor locks. False for other flags or when the request failed.
bool exit_windows(unsigned flags);

}  // namespace win

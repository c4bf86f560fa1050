#pragma once
// Start-up checks both programs run: the network wait and the process user check.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cpp_lib/framework/logger.h"

// How start-up sees the system; the defaults ask the real one, tests replace them.
struct startup_system_t {
  using sleep_fn = std::function<void(std::chrono::milliseconds)>;

  // How check_process_user sees the process's user.
  struct user_check_t {
    // The account name of this process's user; nullopt when unknown.
    std::function<std::optional<std::wstring>()> process_user_name;
    // Whether the process was given a display (a desktop session started it).
    std::function<bool()> has_display;
    sleep_fn sleep;
    // Starts `program` anew as the desktop user.
    std::function<void(const std::wstring& program)> run_as_user;
  };

  sleep_fn sleep;
  // IsNetworkAlive answered TRUE.
  std::function<bool()> is_network_alive;
  user_check_t user_check;

  static startup_system_t real();
};

// Up to 3 tries of the network check, 10 s apart; true at the first success.
bool wait_network_alive(const startup_system_t& system);

// True when the program may go on in this process. The system account (root started
// without a display, by a system service) starts `program` again as the desktop user
// after 10 s and answers false; an unknown user answers false after 10 s.
bool check_process_user(const logger::log_callback_t& log, const std::wstring& program,
                        const startup_system_t::user_check_t& system);

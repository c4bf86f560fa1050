#pragma once
// Start-up checks both programs run: the network wait and the process user check.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cpp_lib/framework/cef/web.h"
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
    // Starts `program` anew as the desktop user: empty when it started, else why it did not
    // ("no desktop session found", or what kept the desktop user from starting it).
    std::function<std::string(const std::wstring& program)> run_as_user;
  };

  sleep_fn sleep;
  // IsNetworkAlive answered TRUE.
  std::function<bool()> is_network_alive;
  user_check_t user_check;

  static startup_system_t real();
};

// Up to 3 tries of the network check, 10 s apart; true at the first success, false at once
// when a quit (win::catch_session_end) came meanwhile.
bool wait_network_alive(const startup_system_t& system);

// Runs `read_config`; when it throws a std::exception, a message box under `caption` says the
// configuration could not be read and the answer is false.
bool configuration_read(const std::function<void()>& read_config, const wchar_t* caption);

// wait_network_alive with its log line; when the network stays down, a message box under
// `caption` says so (not after a quit) and the answer is false.
bool network_ready(const logger::log_callback_t& log, const startup_system_t& system, const wchar_t* caption);

// check_process_user with start-up's log lines; false ends start-up. Nothing here waits for an
// administrator: that wait always answers "not yet".
bool process_user_ready(const logger::log_callback_t& log, const std::wstring& program,
                        const startup_system_t::user_check_t& system);

// The file name of the program at `program_path`, logged at debug as start-up logs it.
std::wstring own_exe_name(const logger::log_callback_t& log, const std::wstring& program_path);

// Starts the GUI thread (the engine's windows and its UI thread live on it), then the engine;
// logs the failure and answers false when either does not start. From then on a lost display
// is logged and ends the program as its quit paths do (logs flushed, named objects released);
// the program's end clears that with win::set_display_lost_handler({}).
bool start_engine(zorvik::cef::web_t& web, HINSTANCE instance, const logger::log_callback_t& log);

// True when the program may go on in this process. The system account (root started
// without a display, by a system service) starts `program` again as the desktop user
// after 10 s (not when a quit came meanwhile; a start that fails is logged with its reason) and
// answers false; an unknown user answers false after 10 s.
// The real sleeps of start-up end early on a quit caught with win::catch_session_end.
bool check_process_user(const logger::log_callback_t& log, const std::wstring& program,
                        const startup_system_t::user_check_t& system);

// True, with a log line, once a quit (SIGTERM, SIGINT, SIGHUP caught with win::catch_session_end)
// came: start-up then goes no further.
bool start_up_quit(const logger::log_callback_t& log);

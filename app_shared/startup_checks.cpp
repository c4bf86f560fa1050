/*
 * Start-up gates shared by the programs: reading the configuration, waiting for the network,
 * checking which user runs the process, and starting the engine with its GUI thread. Every wait
 * goes through startup_system_t, whose real() binds the live system and whose members tests
 * replace. The real sleeps end early when a session end is requested. Callers chain these checks
 * and stop at the first false, and start_up_quit lets them stop between steps once a quit came.
 */
#include "app_shared/startup_checks.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app_shared/main_window.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/gui_thread.h"
#include "platform/win/message_box.h"
#include "platform/win/core/network.h"
#include "platform/win/session_end.h"

namespace {

using namespace std::chrono_literals;

constexpr int network_tries = 3;
constexpr auto network_retry_delay = 10s;

// A quit ends start-up's sleeps.
void real_sleep(std::chrono::milliseconds delay) { win::wait_for_session_end(delay); }

// Starts `program` as the desktop user: empty when it started, else why not. A desktop user
// who may not reach the program (a run folder only root may enter) is told from no user at all.
std::string start_as_desktop_user(const std::wstring& program) {
  const auto user = sys_util::get_explorer_token();
  if (!user) return "no desktop session found";
  // errno is cleared first so that a value left by an earlier call is not reported as the reason.
  // When run_as_user fails without setting it, the text says only "the desktop user (uid 1000)
  // cannot start …: it did not start".
  errno = 0;
  if (sys_util::run_as_user(program, L"").handle) return {};
  const int error = errno;
  return "the desktop user (uid " + std::to_string(user->uid) + ") cannot start " + wstring_to_utf8(program) + ": " +
         (error != 0 ? std::generic_category().message(error) : std::string("it did not start"));
}

}  // namespace

startup_system_t startup_system_t::real() {
  return {
      .sleep = real_sleep,
      .is_network_alive =
          [] {
            DWORD flags = 0;
            return IsNetworkAlive(&flags) == TRUE;
          },
      .user_check =
          {
              .process_user_name = [] { return zorvik::get_process_user_name(getpid()); },
              .has_display =
                  [] {
                    const char* display = std::getenv("DISPLAY");
                    // A DISPLAY that is set but empty counts as no display.
                    return display && *display;
                  },
              .sleep = real_sleep,
              .run_as_user = start_as_desktop_user,
          },
  };
}

bool wait_network_alive(const startup_system_t& system) {
  for (int attempt = 0; attempt < network_tries; ++attempt) {
    if (system.is_network_alive()) return true;
    // Each failed check sleeps 10 s before the quit test, so three failures take about 30 s before
    // the false answer.
    system.sleep(network_retry_delay);
    if (win::session_end_requested()) return false;
  }
  return false;
}

bool configuration_read(const std::function<void()>& read_config, const wchar_t* caption) {
  try {
    read_config();
    return true;
  } catch (const std::exception&) {
    MessageBoxW(nullptr, L"读取配置文件失败", caption, MB_OK);
    return false;
  }
}

bool network_ready(const logger::log_callback_t& log, const startup_system_t& system, const wchar_t* caption) {
  const bool alive = wait_network_alive(system);
  logger::log_format(log, logger::level_t::warning, "wait for netcard init [state=%d]", alive ? 1 : 0);
  // After a quit no box is shown, because the false then comes from the quit and not from the
  // network.
  if (!alive && !win::session_end_requested()) MessageBoxW(nullptr, L"网络未初始化，请稍后重试", caption, MB_OK);
  return alive;
}

bool process_user_ready(const logger::log_callback_t& log, const std::wstring& program,
                        const startup_system_t::user_check_t& system) {
  logger::log_format(log, logger::level_t::warning, "wait for administrator init [state=%d]", 0);
  if (check_process_user(log, program, system)) return true;
  logger::log_format(log, logger::level_t::warning, "check process do not start with administrator");
  return false;
}

std::wstring own_exe_name(const logger::log_callback_t& log, const std::wstring& program_path) {
  // For example, a path ending in "bin/app.exe" gives "app.exe"; the debug line's second field
  // stays empty.
  const std::wstring exe_name = std::filesystem::path(program_path).filename().wstring();
  logger::log_format(log, logger::level_t::debug, "[%s](%s)", wstring_to_utf8(exe_name), "");
  return exe_name;
}

bool start_engine(zorvik::cef::web_t& web, HINSTANCE instance, const logger::log_callback_t& log) {
  // A GUI thread that is already running is reused rather than initialised a second time.
  const bool gui_ready = win::gui_thread_initialised() || win::init_gui_thread(win::gui_backend::gtk);
  // The handler is installed before the engine starts, and it stays in place even when start-up
  // fails here.
  win::set_display_lost_handler([log] {
    logger::log_format(log, logger::level_t::error, "display lost (the X server ended): quit");
    zorvik::prepare_own_end();
  });
  if (!gui_ready || !web.initialize(instance)) {
    logger::log_format(log, logger::level_t::error, "cef wedb init fail!");
    return false;
  }
  // Port 0 means the inspector is off; any other port is logged as a warning.
  if (const int port = web.inspector_port(); port != 0) {
    logger::log_format(log, logger::level_t::warning,
                       "[web] debug=on: the page inspector listens on 127.0.0.1:%d without authentication, "
                       "any local account can drive the pages",
                       port);
  }
  return true;
}

// The system account is root started without a display, by a system service: the program
// then starts again in the desktop user's session.
bool check_process_user(const logger::log_callback_t& log, const std::wstring& program,
                        const startup_system_t::user_check_t& system) {
  const std::optional<std::wstring> name = system.process_user_name();
  if (!name) {
    logger::log_format(log, logger::level_t::warning, "get process username fail,quit");
    system.sleep(10s);
    return false;
  }
  std::string user = wstring_to_utf8(*name);
  // Lowercased so that "SYSTEM" or "Root" match the checks below. For example, "Root" with DISPLAY
  // unset is the system account, while "root" with a display goes on in this process.
  for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  logger::log_format(log, logger::level_t::warning, "process start with [user=%s]", user);
  const bool system_account = user.empty() || user == "system" || (user == "root" && !system.has_display());
  if (!system_account) return true;
  system.sleep(10s);
  // A quit asked for meanwhile starts nothing.
  if (win::session_end_requested()) return false;
  const std::string failure = system.run_as_user(program);
  if (failure.empty()) {
    // The copy of the desktop user's gets nothing of root's, its standard descriptors included.
    logger::log_format(log, logger::level_t::info,
                       "started again as the desktop user: its standard input, output and error are /dev/null");
  } else {
    logger::log_format(log, logger::level_t::error, "%s: not started as its user", failure);
  }
  // False even after a successful start: the new copy runs in the desktop session and this one
  // ends.
  return false;
}

bool start_up_quit(const logger::log_callback_t& log) {
  if (!win::session_end_requested()) return false;
  logger::log_format(log, logger::level_t::warning, "quit requested during start-up: start-up ends.");
  return true;
}

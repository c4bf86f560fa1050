#include "app_shared/startup_checks.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/page_api/common/system_info.h"
#include "platform/win/network.h"

namespace {

using namespace std::chrono_literals;

constexpr int network_tries = 3;
constexpr auto network_retry_delay = 10s;

void real_sleep(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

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
                    return display && *display;
                  },
              .sleep = real_sleep,
              .run_as_user = [](const std::wstring& program) { sys_util::run_as_user(program, L""); },
          },
  };
}

bool wait_network_alive(const startup_system_t& system) {
  for (int attempt = 0; attempt < network_tries; ++attempt) {
    if (system.is_network_alive()) return true;
    system.sleep(network_retry_delay);
  }
  return false;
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
  std::string user = sys_util::wstring_to_cp936(*name);
  for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  logger::log_format(log, logger::level_t::warning, "process start with [user=%s]", user);
  const bool system_account = user.empty() || user == "system" || (user == "root" && !system.has_display());
  if (!system_account) return true;
  system.sleep(10s);
  system.run_as_user(program);
  return false;
}

#include "app_cashier/app_core.h"

#include "app_cashier/server_config.h"
#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/crash_dump.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/base_api_impl.h"
#include "cpp_lib/page_api/upgrade.h"
#include "platform/win/debug_output.h"
#include "platform/win/handles.h"
#include "platform/win/named_objects.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAppName = "app_cashier";
constexpr const wchar_t* kConfigIni = L"config/config.ini";
constexpr const wchar_t* kUpgradeEvent = L"Global\\ZaredeRevarar";
constexpr const char* kCafeKey = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";

std::string config_ini_value(const wchar_t* section, const wchar_t* key, const wchar_t* default_value) {
  return sys_util::wstring_to_cp936(sys_util::read_ini_value(kConfigIni, section, key, default_value));
}

}  // namespace

app_core_t::app_core_t() : app_core_t(ports_t{}) {}

app_core_t::app_core_t(ports_t ports)
    : log(logger::make_log_callback(logger)), tasks(log), api(log, tasks), ports(ports) {
  install_unhandled_exception_filter();
  page_host = std::make_unique<page_host_t>(log, &tasks, kAppName, &api);
  local_server = std::make_unique<local_server_t>();
  charge_linkage = std::make_unique<zorvik::charge_linkage_t::impl>(ports.charge_linkage_port);
  api.state().bind_staff = [this](const std::string& id, const std::string& ticket) {
    charge_linkage->set_staff_ticket(id, ticket);
  };
  log_file = std::make_unique<logger::sink::per_day_file_t>(logger, tasks, page_host->app_name);

  partner_channel = config_ini_value(L"config", L"channel", L"0") == "1";
  logger::log_format(log, logger::level_t::info,
                     partner_channel ? "now is running in wsk channel" : "now is running in zorvik channel");

  const auto now = task::clock::system_now();
  tasks.add_timing_task(now + 30s, [this] { return clear_memory_task(); });
  tasks.add_timing_task(now + 30s, [this] { return resend_task(); });
  tasks.add_timing_task(now + 10s, [this] { return upgrade_watch_task(); });
  tasks.add_once_task(3s, [this] { print_manager_start_task(); });
}

app_core_t::~app_core_t() {
  tasks.stop();
  if (local_server_starter.joinable()) local_server_starter.join();
}

void app_core_t::read_server_config() {
  if (partner_channel) return;
  const server_config_t config = read_config_toml();
  server_ip = config.server_ip;
  http_port = config.http_port;
  api_port = config.api_port;
  bar_id = sys_util::read_hklm_string(kCafeKey, "nid");
  bar_name = sys_util::read_hklm_string(kCafeKey, "nname");
  logger::log_format(log, logger::level_t::warning, "read config.toml[%s:%d] okay", server_ip, http_port);
}

bool app_core_t::start_local_services() {
  int port = ports.first_local_port;
  while (sys_util::is_port_listening(static_cast<std::uint16_t>(port))) ++port;
  local_port = std::to_string(port);
  api.start();
  charge_linkage->start();
  print_manager = invoice_manager_t::instance();
  local_server_starter = std::thread([this] { local_server->start(local_port); });

  bool listening = false;
  for (int check = 0; check < 4; ++check) {
    listening = sys_util::is_port_listening(static_cast<std::uint16_t>(std::stoi(local_port)));
    if (listening) break;
    std::this_thread::sleep_for(500ms);
  }
  local_server_started = true;
  charge_linkage_started = true;
  return listening;
}

void app_core_t::set_main_window(HWND window) {
  api.state().main_wnd = window;
  charge_linkage->set_main_window(window);
}

std::chrono::system_clock::duration app_core_t::clear_memory_task() {
  logger::log_format(log, logger::level_t::debug, "clear memory...");
  const bool f5_enabled = config_ini_value(L"web", L"enable_f5", L"off") == "on";
  if (set_f5_enabled) set_f5_enabled(f5_enabled);
  return 5s;
}

std::chrono::system_clock::duration app_core_t::resend_task() {
  logger::log_format(log, logger::level_t::debug, "send lol cache_data to tarnmon...");
  api.state().resend_pending_to_tarnmon();
  return 30s;
}

std::chrono::system_clock::duration app_core_t::upgrade_watch_task() {
  if (upgrade_announced) return 5s;
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kUpgradeEvent);
  if (!event) return 5s;
  CloseHandle(event);
  upgrade_announced = true;
  std::this_thread::sleep_for(1500ms);
  if (api.state().main_web_name() == "mainIndex") {
    zorvik::request_upgrade_version(server_ip, api_port, api.state().main_wnd, log);
  } else {
    zorvik::launch_svcset_and_quit([this] {
      if (quit_main_process) quit_main_process();
    });
  }
  return 5s;
}

void app_core_t::print_manager_start_task() {
  OutputDebugStringA("manager start\n");
  if (print_manager) print_manager->start();
}

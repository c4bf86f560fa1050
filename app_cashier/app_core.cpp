/*
 * Builds the cashier console's core behind app_core_t's pointer to impl. The impl constructor
 * creates the logger, task pool, page API, page host, local file server and charge-linkage server,
 * wires them together and queues four pool tasks. Each app_core_t method either forwards to impl
 * or hands out one of its members. read_server_config fills the server address and ports that the
 * upgrade task later reads on the pool thread. stop_local_services undoes only what
 * start_local_services marked as started.
 */
#include "app_cashier/app_core.h"

#include "app_cashier/app_core_impl.h"
#include "app_shared/server_config.h"
#include "app_shared/crash_dump.h"
#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/page_api/cashier/upgrade.h"
#include "platform/win/core/debug_output.h"
#include "platform/win/core/handles.h"
#include "platform/win/core/named_objects.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAppName = "app_cashier";
constexpr const wchar_t* kUpgradeEvent = L"Global\\ZaredeRevarar";

}  // namespace

// Members initialise in their declaration order, so logger exists before log is built from it, and
// log exists before tasks and api take it. log_file stays null in this list and is created in the
// body after page_host, because it needs page_host->app_name.
app_core_t::impl::impl(ports_t ports)
    : log(logger::make_log_callback(logger)), tasks(log), api(log, tasks), ports(ports) {
  install_unhandled_exception_filter();
  page_host = std::make_unique<page_host_t>(log, &tasks, kAppName, [this] { api.start_job_worker(); });
  local_server = std::make_unique<local_server_t>();
  charge_linkage = std::make_unique<zorvik::charge_linkage_t>(ports.charge_linkage_port);
  // Staff id and ticket bound through the page API go on to the charge-linkage server.
  // charge_linkage is created on the line above, so the lambda never finds it null.
  api.set_bind_staff([this](const std::string& id, const std::string& ticket) {
    charge_linkage->set_staff_ticket(id, ticket);
  });
  log_file = std::make_unique<logger::sink::per_day_file_t>(logger, tasks, page_host->app_name);

  // The edition is fixed once per run: only the ini value "1" under "config"/"channel" selects the
  // partner channel. The default "0" and any other value keep the regular one.
  partner_channel = sys_util::read_config_ini(L"config", L"channel", L"0") == "1";
  logger::log_format(log, logger::level_t::info,
                     partner_channel ? "now is running in wsk channel" : "now is running in zorvik channel");

  // The three repeating tasks are timed from one clock reading: the upgrade watch first runs 10 s
  // in, the other two 30 s in. Each task's returned duration (5 s, 30 s, 5 s) sets its next run.
  const auto now = task::clock::system_now();
  tasks.add_timing_task(now + 30s, [this] { return clear_memory_task(); });
  tasks.add_timing_task(now + 30s, [this] { return resend_task(); });
  tasks.add_timing_task(now + 10s, [this] { return upgrade_watch_task(); });
  // If start_local_services has not yet set print_manager when this one-shot task runs, the
  // manager is not started by it at all.
  tasks.add_once_task(3s, [this] { print_manager_start_task(); });
}

// The pool stops first so that no periodic task touches api or charge_linkage while members are
// destroyed. The starter thread is then joined, because destroying a joinable std::thread
// terminates the program.
app_core_t::impl::~impl() {
  tasks.stop();
  if (local_server_starter.joinable()) local_server_starter.join();
}

// In the partner channel nothing is read, so the address, ports, bar_id and bar_name stay empty.
// An exception from read_config_toml propagates before any field is assigned.
void app_core_t::impl::read_server_config() {
  if (partner_channel) return;
  const server_config_t config = read_config_toml();
  server_ip = config.server_ip;
  http_port = config.http_port;
  api_port = config.api_port;
  bar_id = sys_util::read_hklm_utf8(zorvik::cafe_registry_key, "nid");
  bar_name = sys_util::read_hklm_utf8(zorvik::cafe_registry_key, "nname");
  logger::log_format(log, logger::level_t::warning, "read config.toml[%s:%d] okay", server_ip, http_port);
}

// Both started flags are set even when the file server was not seen listening, so
// stop_local_services later stops both whatever this returned.
bool app_core_t::impl::start_local_services() {
  api.start();
  charge_linkage->start();
  print_manager = invoice_manager_t::instance();
  const bool listening =
      start_on_first_free_port(*local_server, ports.first_local_port, local_port, local_server_starter);
  local_server_started = true;
  charge_linkage_started = true;
  return listening;
}

void app_core_t::impl::stop_local_services() {
  if (local_server_started) local_server->stop();
  if (charge_linkage_started) charge_linkage->stop();
}

void app_core_t::impl::set_main_window(HWND window) {
  api.set_main_window(window);
  charge_linkage->set_main_window(window);
  invoice_manager_t::instance()->set_main_window(window);
}

// Besides logging, the task re-reads the F5 setting every 5 s and pushes it to the shell's handler
// when one is set, so a config edit reaches the shell without a restart.
std::chrono::system_clock::duration app_core_t::impl::clear_memory_task() {
  logger::log_format(log, logger::level_t::debug, "clear memory...");
  const bool f5_enabled = f5_enabled_in_config();
  if (set_f5_enabled) set_f5_enabled(f5_enabled);
  return 5s;
}

std::chrono::system_clock::duration app_core_t::impl::resend_task() {
  logger::log_format(log, logger::level_t::debug, "send lol cache_data to tarnmon...");
  api.resend_pending_to_tarnmon();
  return 30s;
}

// After the named event has been seen once, every later run only returns 5 s, so the upgrade path
// runs at most once per impl.
std::chrono::system_clock::duration app_core_t::impl::upgrade_watch_task() {
  if (upgrade_announced) return 5s;
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kUpgradeEvent);
  if (!event) {
    // A look that cannot tell (its lock held by another process) is logged, once while it lasts.
    const DWORD error = GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    if (error != ERROR_SUCCESS && error != upgrade_watch_error) {
      logger::log_format(log, logger::level_t::warning, "upgrade event not opened [error=%u]",
                         static_cast<unsigned>(error));
    }
    // Storing success after a not-found look resets the memory, so an error that returns after a
    // clean look is logged again.
    upgrade_watch_error = error;
    return 5s;
  }
  // The event is only probed for existence, so its handle is closed at once.
  CloseHandle(event);
  upgrade_announced = true;
  // The pause blocks the pool thread, so other pool tasks wait for it as well.
  std::this_thread::sleep_for(1500ms);
  // With the index page as main page, the server is asked for an upgrade version, cancellable
  // through quit_calls. Otherwise the service settings are launched and the quit hook runs if the
  // app has set one.
  if (api.main_web_name() == zorvik::main_index_page_name) {
    zorvik::request_upgrade_version(server_ip, api_port, api.main_window(), log, &quit_calls);
  } else {
    zorvik::launch_svcset_and_quit([this] {
      if (quit_main_process) quit_main_process();
    });
  }
  return 5s;
}

void app_core_t::impl::print_manager_start_task() {
  OutputDebugStringA("manager start\n");
  if (print_manager) print_manager->start();
}

// Default ports come from ports_t's initialisers: the file server searches from 9980, and the
// charge linkage uses charge_linkage_t::default_port.
app_core_t::app_core_t() : app_core_t(ports_t{}) {}
app_core_t::app_core_t(ports_t ports) : state_(std::make_unique<impl>(ports)) {}
app_core_t::~app_core_t() = default;

void app_core_t::read_server_config() { state_->read_server_config(); }
bool app_core_t::start_local_services() { return state_->start_local_services(); }
void app_core_t::stop_local_services() { state_->stop_local_services(); }
void app_core_t::set_main_window(HWND window) { state_->set_main_window(window); }
void app_core_t::set_quit_main_process(std::function<void()> quit) { state_->quit_main_process = std::move(quit); }
void app_core_t::set_f5_enabled_handler(std::function<void(bool enabled)> set_f5_enabled) {
  state_->set_f5_enabled = std::move(set_f5_enabled);
}

// Every returned reference stays valid for the app_core_t's lifetime, because state_ is set only
// in the constructor and impl owns each object.
const logger::log_callback_t& app_core_t::log() const { return state_->log; }
task::task_pool_t& app_core_t::tasks() { return state_->tasks; }
zorvik::base_api_t& app_core_t::api() { return state_->api; }
page_host_t& app_core_t::page_host() { return *state_->page_host; }
local_server_t& app_core_t::local_server() { return *state_->local_server; }
zorvik::charge_linkage_t& app_core_t::charge_linkage() { return *state_->charge_linkage; }
zorvik::outbound::stop_t& app_core_t::quit_calls() { return state_->quit_calls; }
invoice_manager_t* app_core_t::print_manager() const { return state_->print_manager; }

bool app_core_t::partner_channel() const { return state_->partner_channel; }
const std::string& app_core_t::local_port() const { return state_->local_port; }
const std::string& app_core_t::server_ip() const { return state_->server_ip; }
const std::string& app_core_t::http_port() const { return state_->http_port; }
const std::string& app_core_t::api_port() const { return state_->api_port; }
const std::string& app_core_t::bar_id() const { return state_->bar_id; }
const std::string& app_core_t::bar_name() const { return state_->bar_name; }

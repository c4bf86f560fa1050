/*
 * Keeps the customer program's core state in impl, and app_core_t's methods forward to it. impl's
 * constructor wires the logger, task pool, page API and page host, reads the edition flag and the
 * version, and schedules a maintenance task 30 s out; that task then reruns every 5 s. read_config
 * fills the settings from the shared TOML files and the registry, and start_local_services starts
 * the file server on the first free port. The destructor stops the task pool before it joins the
 * file server's starter thread.
 */
#include "app_olvane/app_core.h"

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app_olvane/constants.h"
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/service_shortcut.h"
#include "app_olvane/resources.h"
#include "app_shared/crash_dump.h"
#include "app_shared/server_config.h"
#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/process.h"

namespace {

using namespace std::chrono_literals;

// The café's registry values, as UTF-8.
std::string cafe_value(const char* name) {
  return sys_util::read_hklm_utf8(zorvik::cafe_registry_key, name);
}

// Only the own process can give memory back here; other copies of the program are skipped.
void trim_own_memory(const std::wstring& exe_name) {
  // A process must match on both executable name and pid before malloc_trim runs, so another
  // running copy of the program with the same name is never trimmed from here.
  const std::string name = wstring_to_utf8(exe_name);
  for (const auto& process : win::list_processes()) {
    if (process.exe_file == name && process.id == static_cast<std::uint32_t>(getpid())) malloc_trim(0);
  }
}

}  // namespace

struct app_core_t::impl {
  explicit impl(ports_t ports);
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  void read_config();
  bool start_local_services();
  std::chrono::system_clock::duration maintenance_task();

  const ports_t ports;
  logger::logger_t logger;
  logger::log_callback_t log;
  task::task_pool_t tasks;
  zorvik::base_api_t api;
  page_host_t page_host;
  zorvik::service_shortcut_t services;
  std::string local_port;
  local_server_t local_server;
  std::thread local_server_starter;
  bool local_services_started = false;
  bool partner_channel = false;
  settings_t settings;
  std::string app_version;
  std::unique_ptr<logger::sink::per_day_file_t> log_file;
  std::function<void(bool enabled)> set_f5_enabled;
};

// Members are built in declaration order: log wraps logger, tasks and api take log, and page_host
// takes the pool, so each exists before whatever uses it. The page host's callback starts the
// API's job worker.
app_core_t::impl::impl(ports_t ports)
    : ports(ports),
      log(logger::make_log_callback(logger)),
      tasks(log),
      api(log, tasks),
      page_host(log, &tasks, olvane::app_name, [this] { api.start_job_worker(); }),
      services(icon_file) {
  install_unhandled_exception_filter();
  api.set_ban_words_source(ban_words_text);
  api.set_program_icon(program_icon_file());
  page_host.shortcut_name = olvane::product_name;
  log_file = std::make_unique<logger::sink::per_day_file_t>(logger, tasks, page_host.app_name);

  // Only the config.ini value "1" selects the partner channel. Any other value, or the "0" default
  // when the key is absent, keeps the zorvik channel.
  partner_channel = sys_util::read_config_ini(L"config", L"channel", L"0") == "1";
  logger::log_format(log, logger::level_t::info,
                     partner_channel ? "now is running in wsk channel" : "now is running in zorvik channel");
  app_version = wstring_to_utf8(sys_util::get_app_version());
  logger::log_format(log, logger::level_t::info, "get app version[%s] okay.", app_version);

  // The first maintenance run comes 30 s after construction, and the duration each run returns (5
  // s) sets when the next one runs.
  tasks.add_timing_task(task::clock::system_now() + 30s, [this] { return maintenance_task(); });
}

app_core_t::impl::~impl() {
  // The pool is stopped first so the maintenance task, which uses this impl, cannot run while
  // members are being destroyed. The starter thread is then joined before local_server is
  // destroyed.
  tasks.stop();
  if (local_server_starter.joinable()) local_server_starter.join();
}

void app_core_t::impl::read_config() {
  // In the partner edition nothing is read, and the settings stay empty.
  if (partner_channel) return;
  // sysconfig.toml is optional. When it is absent, gm_port falls back to 16507 and a warning is
  // logged.
  const bool has_sysconfig = std::filesystem::exists(shared_config_path("sysconfig.toml"));
  const auto config = read_shared_toml("config.toml");
  const auto sysconfig = has_sysconfig ? read_shared_toml("sysconfig.toml") : nullptr;

  // The values are gathered in a local and moved in at the end, so a throw while reading
  // config.toml leaves the earlier settings untouched.
  settings_t read;
  const server_config_t server = server_config_of(*config);
  read.server_ip = server.server_ip;
  read.http_port = server.http_port;
  read.api_port = server.api_port;
  read.gm_port = std::to_string(sysconfig ? toml_integer(*sysconfig, "config.gmport").value_or(16507) : 16507);
  if (!sysconfig) {
    logger::log_format(log, logger::level_t::warning, "can't find sysconfig.toml");
  }
  // Any non-zero integer disables the shortcut, and a missing key counts as 0.
  read.shortcut_disabled = toml_integer(*config, "sundry.disable_shortcut").value_or(0) != 0;
  read.bar_id = cafe_value("zorvik_id");
  read.bar_name = cafe_value("zorvik_name");
  settings = std::move(read);
  logger::log_format(log, logger::level_t::warning, "read config.toml[%s:%d] okay", settings.server_ip,
                     settings.http_port);
}

bool app_core_t::impl::start_local_services() {
  if (!api.load_keylocal()) logger::log_format(log, logger::level_t::error, "load local_data_dat.dat error");
  // local_services_started is set even when no port was seen listening, so stop_local_services
  // still stops a server that came up later.
  const bool listening = start_on_first_free_port(local_server, ports.first_local_port, local_port, local_server_starter);
  local_services_started = true;
  return listening;
}

std::chrono::system_clock::duration app_core_t::impl::maintenance_task() {
  logger::log_format(log, logger::level_t::debug, "clear memory...");
  trim_own_memory(api.exe_name());
  // The F5 flag is re-read on every run, so a change to config.ini takes effect within about 5 s.
  // Until a handler is set, this step is skipped.
  if (set_f5_enabled) set_f5_enabled(f5_enabled_in_config());
  return 5s;
}

// Delegates with a default ports_t, so the file server starts probing at port 9980.
app_core_t::app_core_t() : app_core_t(ports_t{}) {}
app_core_t::app_core_t(ports_t ports) : state_(std::make_unique<impl>(ports)) {}
app_core_t::~app_core_t() = default;

void app_core_t::read_config() { state_->read_config(); }
bool app_core_t::start_local_services() { return state_->start_local_services(); }
// Nothing is stopped when start_local_services never ran.
void app_core_t::stop_local_services() {
  if (state_->local_services_started) state_->local_server.stop();
}
void app_core_t::set_f5_enabled_handler(std::function<void(bool enabled)> set_f5_enabled) {
  state_->set_f5_enabled = std::move(set_f5_enabled);
}

const logger::log_callback_t& app_core_t::log() const { return state_->log; }
task::task_pool_t& app_core_t::tasks() { return state_->tasks; }
zorvik::base_api_t& app_core_t::api() { return state_->api; }
page_host_t& app_core_t::page_host() { return state_->page_host; }
zorvik::service_shortcut_t& app_core_t::services() { return state_->services; }
local_server_t& app_core_t::local_server() { return state_->local_server; }

bool app_core_t::partner_channel() const { return state_->partner_channel; }
const std::string& app_core_t::local_port() const { return state_->local_port; }
const std::string& app_core_t::server_ip() const { return state_->settings.server_ip; }
const std::string& app_core_t::http_port() const { return state_->settings.http_port; }
const std::string& app_core_t::api_port() const { return state_->settings.api_port; }
const std::string& app_core_t::gm_port() const { return state_->settings.gm_port; }
const std::string& app_core_t::bar_id() const { return state_->settings.bar_id; }
const std::string& app_core_t::bar_name() const { return state_->settings.bar_name; }
const std::string& app_core_t::app_version() const { return state_->app_version; }
bool app_core_t::shortcut_disabled() const { return state_->settings.shortcut_disabled; }

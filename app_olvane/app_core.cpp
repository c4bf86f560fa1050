#include "app_olvane/app_core.h"

#include <stdexcept>

struct app_core_t::impl {
  logger::log_callback_t log;
};

app_core_t::app_core_t() : app_core_t(ports_t{}) {}
app_core_t::app_core_t(ports_t) : state_(std::make_unique<impl>()) {}
app_core_t::~app_core_t() = default;

namespace {
[[noreturn]] void not_built() { throw std::logic_error("app_core_t: not built yet"); }
}  // namespace

void app_core_t::read_config() {}
bool app_core_t::start_local_services() { return false; }
void app_core_t::stop_local_services() {}
void app_core_t::set_f5_enabled_handler(std::function<void(bool)>) {}
const logger::log_callback_t& app_core_t::log() const { return state_->log; }
task::task_pool_t& app_core_t::tasks() { not_built(); }
zorvik::base_api_t& app_core_t::api() { not_built(); }
page_host_t& app_core_t::page_host() { not_built(); }
zorvik::service_shortcut_t& app_core_t::services() { not_built(); }
local_server_t& app_core_t::local_server() { not_built(); }
bool app_core_t::partner_channel() const { return false; }
const std::string& app_core_t::local_port() const { not_built(); }
const std::string& app_core_t::server_ip() const { not_built(); }
const std::string& app_core_t::http_port() const { not_built(); }
const std::string& app_core_t::api_port() const { not_built(); }
const std::string& app_core_t::gm_port() const { not_built(); }
const std::string& app_core_t::bar_id() const { not_built(); }
const std::string& app_core_t::bar_name() const { not_built(); }
const std::string& app_core_t::app_version() const { not_built(); }
bool app_core_t::shortcut_disabled() const { return false; }

/*
 * Implements the page API object by keeping its state in a hidden impl and passing each page call
 * to a page_handlers function, together with the parts of that state the call needs. The impl
 * constructor builds the logs, the material downloader and the thread pool, and its destructor
 * shuts the background workers down in a fixed order.
 */
#include "app_olvane/page_api/base_api.h"

#include "app_olvane/page_api/base_api_impl.h"

namespace zorvik {

// The downloader reads the members log and web_log, which must already be initialised at this
// point, so impl has to declare them before ad_materials; owner_log has been moved out and only
// the member copy is valid here.
base_api_t::impl::impl(logger::log_callback_t owner_log, task::task_pool_t& pool)
    : log(std::move(owner_log)),
      web_log(pool),
      task_pool(pool),
      ad_materials(std::make_shared<ad_materials_t>(log, web_log.callback())),
      thread_pool(worker_pool_size()) {
  // Until bind_zorvik_user accepts a user, bound_user() reports "0".
  bound_user.set("0");
}

// The job worker ends before the thread pool its pings use.
base_api_t::impl::~impl() {
  // Closing first cancels any running material download and joins its worker, so no report or
  // server start fires while the rest of the state is torn down.
  ad_materials->close();
  job_worker.stop();
}

// As a friend, state_of hands other code the impl without exposing it in the public class.
base_api_t::impl& state_of(base_api_t& api) { return *api.state_; }

base_api_t::base_api_t(logger::log_callback_t log, task::task_pool_t& pool)
    : state_(std::make_unique<impl>(std::move(log), pool)) {}

// Defined here, where impl is a complete type, because unique_ptr<impl> needs the full type to
// delete it.
base_api_t::~base_api_t() = default;

void base_api_t::start_job_worker() { state_->job_worker.start(); }

bool base_api_t::load_keylocal() { return page_handlers::load_keylocal(state_->keylocal); }

void base_api_t::set_exe_name(std::wstring exe_name) { state_->exe_name = std::move(exe_name); }

std::wstring base_api_t::exe_name() const { return state_->exe_name; }

void base_api_t::set_main_window(HWND window) { state_->main_wnd = window; }

HWND base_api_t::main_window() const { return state_->main_wnd; }

void base_api_t::set_user_block(HANDLE mapping) { state_->user_block.set(mapping); }

std::string base_api_t::bound_user() const { return state_->bound_user.get(); }

void base_api_t::set_to_browser(to_browser_t to_browser) { state_->to_browser = std::move(to_browser); }

void base_api_t::set_ban_words_source(ban_words_source_t source) { state_->ban_words = std::move(source); }

void base_api_t::set_program_icon(std::wstring picture) { state_->program_icon = std::move(picture); }

std::string base_api_t::main_web_name() const { return state_->main_web.get(); }

void base_api_t::set_main_web_name(std::string name) { state_->main_web.set(std::move(name)); }

const logger::log_callback_t& base_api_t::web_log() const { return state_->web_log.callback(); }

cache_map_t& base_api_t::cache() { return state_->cache_data; }

std::string base_api_t::open_default_browser(const std::string& params) {
  return page_handlers::open_default_browser(params);
}

std::string base_api_t::run_process(const std::string& params) {
  return page_handlers::run_process(params, state_->process_params, state_->log);
}

std::string base_api_t::run_game(const std::string& params) { return page_handlers::run_game(params); }

// The parameter text is ignored; the listing leaves out the program's own file name.
std::string base_api_t::query_process(const std::string&) { return page_handlers::query_process(state_->exe_name); }

std::string base_api_t::query_system_info(const std::string&) {
  return page_handlers::query_system_info(state_->exe_name, state_->family_ver);
}

std::string base_api_t::query_netbar_info(const std::string&) { return page_handlers::query_netbar_info(); }

std::string base_api_t::query_computer_info(const std::string&) { return page_handlers::query_computer_info(); }

Json::Value base_api_t::query_jf_netbar_info() { return page_handlers::query_jf_netbar_info(); }

Json::Value base_api_t::query_wsk_netbar_info() { return page_handlers::query_wsk_netbar_info(); }

std::string base_api_t::read_cache_data(const std::string& type) {
  return page_handlers::read_cache_data(state_->cache_data, type);
}

std::string base_api_t::write_cache_data(const std::string& params) {
  return page_handlers::write_cache_data(state_->cache_data, params);
}

// The handler queues the request on the job list and answers later through to_browser, so
// start_job_worker must have run for answers to arrive.
std::string base_api_t::ping(const std::string& type, const std::string& params) {
  return page_handlers::ping(state_->jobs, state_->thread_pool, state_->log, state_->to_browser, type, params);
}

std::string base_api_t::read_ini(const std::string& params) { return page_handlers::read_ini(params); }

std::string base_api_t::write_ini(const std::string& params) { return page_handlers::write_ini(params); }

std::string base_api_t::write_keylocal(const std::string& params) {
  return page_handlers::write_keylocal(state_->keylocal, params);
}

std::string base_api_t::bind_main_web(const std::string& params) {
  return page_handlers::bind_main_web(state_->main_web, params);
}

std::string base_api_t::get_ban_words(const std::string&) {
  // With no source set, the handler receives an empty text and so reports no banned words.
  return page_handlers::get_ban_words(state_->ban_words ? state_->ban_words() : std::string());
}

}  // namespace zorvik

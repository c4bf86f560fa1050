#pragma once
// Knows the application's name and the main page's address, and opens the main page.

#include <functional>
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/task_pool.h"

class page_host_t {
public:
  using create_page_fn =
      std::function<void(const std::string& name, const std::string& url, const int& width, const int& height)>;

  page_host_t(logger::log_callback_t log, task::task_pool_t* tasks, std::string app_name,
              std::function<void()> start_job_worker);

  // Takes the main page's address from config/config.ini [config] url (by default the
  // local file server's index page on `port`), starts the page API's job worker and
  // has `create_page` open the page "main" unless the address is empty. Call once.
  bool start(const create_page_fn& create_page, const std::string& port);

  // What a finished load of `url` means: the main page (its address in the URL) has
  // `push_init_info` run, and `page_loaded`(1) when that calls the function it is given (at
  // once, or later when it pushes later); the hover-ball page has `page_loaded`(2). Both loads
  // and the others are logged.
  using init_push_fn = std::function<void(std::function<void()> pushed)>;
  void load_complete(const std::string& url, const init_push_fn& push_init_info,
                     const std::function<void(int which)>& page_loaded) const;

  // A main frame's failed load: logged, then 5 s later on a GUI-thread timer (the GUI thread goes
  // on serving pages meanwhile) `open_game_link` is asked to take the URL and, when it does not,
  // the URL is loaded again into the browser `name`.
  using game_link_opener_t = std::function<bool(const std::string& name, const std::string& url)>;
  void load_failed(int code, const std::string& name, const std::string& text, const std::string& url,
                   zorvik::cef::web_t& web, game_link_opener_t open_game_link) const;
  // A page's navigation is about to start: logged.
  void load_before(const std::string& url) const;

  logger::log_callback_t log;
  task::task_pool_t* tasks;
  std::string app_name;
  std::string main_url;
  // The name of the program's desktop shortcut; empty: none.
  std::string shortcut_name;
  // Starts the job worker of the program's page API.
  std::function<void()> start_job_worker;
};

// The origins whose frames reach the native functions: the local file server at `local_port`,
// the configured main page's server, the café server (when its address is known) and local files.
std::vector<std::string> trusted_page_origins(const std::string& local_port, const std::string& server_ip,
                                              const std::string& http_port);

// config/config.ini [web] enable_f5 is "on": the pages' F5 reload is switched on.
bool f5_enabled_in_config();

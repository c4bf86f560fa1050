#pragma once
// The console started with the probe page (page_driver.h) as its main page "main", so that the
// test makes page calls through the real bridge and sees what reaches the pages.
#include <filesystem>
#include <set>
#include <string>

#include "app_cashier/tests/e2e/cashier_run.h"
#include "tests/support/e2e/page_driver.h"

namespace cashier_e2e {

// The address of the probe page as the console's file server serves it, for the page `name`.
std::string probe_page_url(const std::string& name);
// The address of another page of the run folder's html/ folder.
std::string html_page_url(const std::string& file);

class probe_console_test : public cashier_test {
 protected:
  // Lays out the probe as html/index.html and html/probe.html, turns on debug lines, starts the
  // console and waits until the page "main" asks for commands. What the executable's folder
  // held before the start is kept in `laid_out`. `more_config` ends config.ini.
  void start_probe_console(const std::string& more_config = "");
  // Opens the probe as the page `name` with UIInt browser_create and waits until it asks for
  // commands.
  bool open_probe_page(const std::string& name);
  // A page call from the main page; "<no reply>" when its callback did not run.
  std::string call(const std::string& name, const std::string& params);

  // Whether the application log holds the line "[<level>] <text>" (level "info", "debug", ...).
  bool app_log_has(const std::string& level, const std::string& text) const;
  // Waits (through the log's flush interval) until it does.
  bool wait_for_app_line(const std::string& level, const std::string& text) const;

  page_driver driver;
  cashier_process* console = nullptr;
  std::set<std::filesystem::path> laid_out;
};

}  // namespace cashier_e2e

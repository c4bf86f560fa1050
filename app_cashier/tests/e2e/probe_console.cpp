/*
 * Implements the probe-console fixture: start_probe_console lays out the probe pages and config,
 * starts the console and waits for page "main". The other helpers send requests through "main" or
 * read the application log, so they assume start_probe_console has returned.
 */
#include "app_cashier/tests/e2e/probe_console.h"

#include <algorithm>

#include "tests/support/wait_until.h"

namespace cashier_e2e {

namespace {

// The console's file server in the test's own network: the first free port from 9980.
constexpr const char* file_server = "http://127.0.0.1:9980";

}  // namespace

std::string probe_page_url(const std::string& name) { return html_page_url("probe.html?name=" + name); }

std::string html_page_url(const std::string& file) { return std::string(file_server) + "/html/" + file; }

void probe_console_test::start_probe_console(const std::string& more_config) {
  // The same probe content serves as the main page and as every page opened later.
  folder->write_app_file("html/index.html", driver.probe_page_html());
  folder->write_app_file("html/probe.html", driver.probe_page_html());
  folder->write_config_ini("[config]\n[log]\nlevel=1\n" + more_config);
  laid_out = e2e_support::folders_and_files_below(folder->exe_dir());
  console = &start_until_loaded();
  // Stops here if starting failed, rather than waiting 30s for a page that cannot appear.
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(driver.wait_for_page("main", 30s)) << "the probe page \"main\" never asked for a command";
}

bool probe_console_test::open_probe_page(const std::string& name) {
  // The URL and name are spliced into the JSON unescaped, so a quote in the name breaks the
  // request.
  const std::string request = R"({"op":"browser_create","param":{"x":0,"y":0,"w":400,"h":300,"url":")" +
                              probe_page_url(name) + R"(","name":")" + name + R"("}})";
  // Short-circuits: no wait happens when the request was refused.
  return driver.ui_int("main", request) && driver.wait_for_page(name);
}

std::string probe_console_test::call(const std::string& name, const std::string& params) {
  return driver.call("main", name, params).value_or("<no reply>");
}

bool probe_console_test::app_log_has(const std::string& level, const std::string& text) const {
  const auto lines = folder->log_lines("app_cashier");
  // Level and message must both match exactly; a substring is not enough.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const log_line& line) { return line.level == level && line.message == text; });
}

bool probe_console_test::wait_for_app_line(const std::string& level, const std::string& text) const {
  // Polls for up to 60s, since lines reach the file only after a flush.
  return test_support::wait_until([&] { return app_log_has(level, text); }, 60s);
}

}  // namespace cashier_e2e

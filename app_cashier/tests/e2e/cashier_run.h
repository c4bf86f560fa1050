#pragma once
// End-to-end runs of the real console: a private desktop (Xvfb, openbox, a tray host, a session
// bus), a run folder laid out as installed, fakes of what lies outside the system (café server,
// xdg-open, the service-settings program), and the console itself as a child process whose logs,
// windows and exit status the test reads. Suites using it run in namespaces of their own
// (tests/support/isolation.h: network with a live link, shared memory, processes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/e2e/run_files.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scoped_env.h"

namespace cashier_e2e {

using namespace std::chrono_literals;
using namespace e2e_support;

// The café's server as the console sees it (config.toml serverip/httpport/apiport): answers
// "/upgrade_version" with what the test sets and records every request's path.
class cafe_server {
 public:
  cafe_server();
  int port() const { return http_.port(); }
  std::string origin() const { return http_.origin(); }
  httplib::Server& server() { return http_.server(); }

  void answer_upgrade(int status, const std::string& body);
  std::vector<std::string> requests() const;

 private:
  test_support::local_http_server http_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int upgrade_status_ = 404;
  std::string upgrade_body_;
};

// A run folder laid out as installed, in a fresh temporary folder:
//   <root>/app/cashier/        the executable's folder: cashier, webext/, config/config.ini,
//                              html/ (the suite's pages: index.html is the main page; their
//                              reports are lines of the "web" log, see pages/e2e.js), log/
//   <root>/config/config.toml  ("../../config/config.toml" from the executable's folder)
//   <root>/qysvcset64.exe      the fake service-settings program (records its arguments)
//   <root>/bin/xdg-open        the fake opener, first on PATH (records its arguments)
//   <root>/home, registry, session, runtime   HOME, ZORVIK_REGISTRY_DIR, ZORVIK_SESSION_DIR, XDG_*
class run_folder : public installed_run_folder {
 public:
  run_folder();

  void write_config_toml(const std::string& text) const { write_config("config.toml", text); }
  void remove_config_toml() const { remove_config("config.toml"); }
  // config.toml naming the café server at 127.0.0.1:`port` for both ports.
  void point_at_cafe_server(int port) const;

  // The argument lines the fake opener and the fake service-settings program were called with.
  std::vector<std::string> opener_calls() const { return calls_of("xdg-open"); }
  std::vector<std::string> svcset_calls() const;

  std::filesystem::path console_output() const { return root() / "console.out"; }
};

// The console started from a run folder.
class cashier_process {
 public:
  cashier_process(const run_folder& folder, const std::vector<std::string>& args = {});
  bool started() const { return process_.started(); }
  int pid() const { return pid_; }
  void signal(int number) { process_.kill(number); }
  // Its exit status (128 + signal when a signal ended it); nullopt while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s) { return process_.wait_for(limit); }
  // Waits until the log channel `name` holds a line containing `text` (the log files are
  // flushed every 10 s, so allow for that).
  bool wait_for_log(const std::string& name, const std::string& text, std::chrono::milliseconds limit = 60s) const;

 private:
  const run_folder* folder_;
  test_support::child_process process_;
  int pid_ = -1;
};

// Sends the window message `message` (a number or a registered message's name) from another
// process to the console's main window, found by the handle it published in the mapping
// "app_cashier". The helper's exit status: 0 sent, 1 no window published, 2 refused.
int post_from_helper(const std::string& message, long wparam = 0, long lparam = 0);

// Fixture of the end-to-end suites: a private desktop, a café server, a run folder pointing at
// it and the environment of a desktop user living in the run folder. The consoles it starts live
// until the test ends; on failure it first keeps a screenshot, the console's logs and its output
// in the build tree (e2e-artifacts/) and names them.
class cashier_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  cashier_process& start(const std::vector<std::string>& args = {});
  // Starts the console and waits until its main page "main" has loaded.
  cashier_process& start_until_loaded(const std::vector<std::string>& args = {});

  virtual private_desktop::options desktop_options() const { return {}; }

  std::unique_ptr<run_folder> folder;
  std::unique_ptr<cafe_server> cafe;
  std::unique_ptr<private_desktop> desktop;

 private:
  void keep_artifacts() const;
  std::unique_ptr<desktop_user_environment> environment_;
  std::vector<std::unique_ptr<cashier_process>> consoles_;
};

}  // namespace cashier_e2e

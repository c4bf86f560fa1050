#pragma once
// End-to-end runs of the real `olvane`: a private desktop (tests/support/e2e), a run folder laid
// out as installed, fakes of what lies outside the system (the café server on its fixed API port,
// the cloud service over HTTPS, xdg-open and gsettings), and the program itself as child
// processes whose logs, windows, named objects and exit status the test reads. Suites using it run
// in namespaces of their own (network with a live link, shared memory, processes).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/e2e/page_driver.h"
#include "tests/support/e2e/run_files.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_pki.h"

namespace olvane_e2e {

using namespace std::chrono_literals;
using namespace e2e_support;

// A request a fake server received.
struct received_request {
  std::chrono::steady_clock::time_point at;
  std::string path;
  std::string content_type;
  std::string body;
};

// The café server as olvane sees it: its API on the fixed port 16520 ("/get_desktop_show_screen"
// answers the display's name, "/get_chadapter_info" a JSON object). It records every request and
// answers each path with what the test set.
class cafe_server {
 public:
  static constexpr int api_port = 16520;
  cafe_server();
  ~cafe_server();
  cafe_server(const cafe_server&) = delete;
  cafe_server& operator=(const cafe_server&) = delete;

  bool listening() const { return listening_; }
  void answer(const std::string& path, int status, const std::string& body);
  // Requests to `path` get no answer until the server ends.
  void hold(const std::string& path);
  std::vector<received_request> requests(const std::string& path) const;
  // The first request to `path`, waiting for it.
  std::optional<received_request> wait_for(const std::string& path, std::chrono::milliseconds limit = 60s) const;

 private:
  struct canned {
    int status;
    std::string body;
  };
  httplib::Server server_;
  std::thread thread_;
  bool listening_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, canned> answers_;
  std::set<std::string> held_;
  bool ending_ = false;
  std::vector<received_request> requests_;
};

// The run folder (installed_run_folder) with olvane's own: config.toml and sysconfig.toml in
// config/, the fakes of xdg-open and gsettings, the user's desktop folder.
class run_folder : public installed_run_folder {
 public:
  run_folder();
  std::filesystem::path desktop_dir() const { return root() / "home" / "Desktop"; }
  std::string log(const std::string& name = "app_olvane") const { return installed_run_folder::log(name); }
  std::vector<log_line> log_lines(const std::string& name = "app_olvane") const {
    return installed_run_folder::log_lines(name);
  }
  std::filesystem::path program_output() const { return root() / "olvane.out"; }
};

// A copy of the program started from a run folder.
class olvane_process {
 public:
  // Run as `user` (setpriv) when given.
  olvane_process(const run_folder& folder, const std::vector<std::string>& args, std::optional<uid_t> user = std::nullopt);
  bool started() const { return process_.started(); }
  int pid() const { return pid_; }
  void signal(int number) { process_.kill(number); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s) { return process_.wait_for(limit); }

 private:
  test_support::child_process process_;
  int pid_ = -1;
};

// Registry values of the café products, written where the program reads them.
void set_machine_value(const std::string& key, const std::string& name, const std::string& value);
inline constexpr char product_key[] = "SOFTWARE\\{6C21D0A7-93F5-4e2a-A16D-2B9E7C40D318}";

// The 32 bytes of the user block "Local\ZorvikUser"; nullopt when there is none.
std::optional<std::string> user_block();
// The program's named objects (its user block, mutex and mappings).
std::vector<std::string> program_objects();
// Pids of the processes whose executable is named `name`.
std::vector<int> processes_named(const std::string& name);

// Fixture of the olvane end-to-end suites: a private desktop, the café server, the cloud service,
// a run folder whose config.toml names the café server, whose config.ini names the cloud
// service and turns on debug lines, and whose main page is the probe page (page_driver.h), and
// the environment of a desktop user living in the run folder. On failure it keeps a screenshot,
// the logs and the program's output in the build tree (e2e-artifacts/).
class olvane_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // config.ini with the cloud service and debug lines, followed by `more`.
  void write_config_ini(const std::string& more = "") const;
  // Starts a copy, as `user` when given (the run folder must then be that user's).
  olvane_process& start(const std::vector<std::string>& args = {}, std::optional<uid_t> user = std::nullopt);
  // Starts the program and waits until the probe page "main" asks for commands.
  olvane_process& start_until_loaded(const std::vector<std::string>& args = {});
  // A page call from the main page; "<no reply>" when its callback did not run.
  std::string call(const std::string& name, const std::string& params);
  // The local-storage items pushed to the main page, as "key=value", in order.
  std::vector<std::string> local_storage_pushes() const;
  // Whether the program holds its main page open and hidden, as it answers the main page's
  // is_show_minsized call.
  bool main_page_hidden();
  // The program's windows of the screen's size (the main page's), shown or not: none before the
  // main page was first shown.
  std::vector<std::string> screen_sized_windows(int pid) const;
  // The program's shown window of the screen's size (the main page's), waiting for it.
  std::optional<std::string> shown_main_page_window(int pid) const;
  // The shortcut file on the user's desktop, waiting for it to appear.
  std::optional<std::filesystem::path> wait_for_desktop_shortcut() const;
  // The launch reports the cloud service received.
  std::vector<test_support::recorded_request> launch_reports() const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 60s) const;
  bool log_has(const std::string& level, const std::string& text) const;

  virtual private_desktop::options desktop_options() const { return {}; }

  std::unique_ptr<run_folder> folder;
  std::unique_ptr<test_support::test_pki> pki;
  std::unique_ptr<cafe_server> cafe;
  std::unique_ptr<test_support::fake_cloud> cloud;
  std::unique_ptr<private_desktop> desktop;
  std::unique_ptr<page_driver> driver;

 private:
  void keep_artifacts() const;
  std::unique_ptr<desktop_user_environment> environment_;
  std::vector<std::unique_ptr<olvane_process>> copies_;
};

}  // namespace olvane_e2e

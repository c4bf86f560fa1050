/*
 * Support for end-to-end tests of the cashier executable. cafe_server is an HTTP server that
 * records every request path and answers /upgrade_version with a reply the test can change; its
 * state is shared with server threads under mutex_. run_folder installs the executable with pages,
 * config and recording programs, and cashier_process launches it there. cashier_test builds
 * folder, server, environment and desktop in SetUp, and TearDown keeps artifacts on failure before
 * releasing them.
 */
#include "app_cashier/tests/e2e/cashier_run.h"

#include "tests/support/wait_until.h"

namespace cashier_e2e {

namespace fs = std::filesystem;

cafe_server::cafe_server() {
  // Runs before routing: it records the path, then returns Unhandled so the request still goes on
  // to its route.
  server().set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.path);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Reads status and body under the lock, so answer_upgrade can change them from the test thread
  // between requests.
  server().Get("/upgrade_version", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    response.status = upgrade_status_;
    response.set_content(upgrade_body_, "application/json");
  });
}

void cafe_server::answer_upgrade(int status, const std::string& body) {
  std::lock_guard lock(mutex_);
  upgrade_status_ = status;
  upgrade_body_ = body;
}

// Returns a copy taken under the lock, so the caller never shares the list with server threads.
std::vector<std::string> cafe_server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// ---------------------------------------------------------------------------------------------

run_folder::run_folder() : installed_run_folder("cashier", CASHIER_EXECUTABLE, {"webext"}) {
  // Copies the test pages recursively into the installed folder's html directory.
  fs::copy(E2E_PAGES_DIR, exe_dir() / "html", fs::copy_options::recursive);
  write_config_ini("[config]\n");
  // The program at this path writes its calls to the .calls file that svcset_calls reads.
  write_recording_program(root() / "qysvcset64.exe", root() / "qysvcset64.calls");
  add_recording_program("xdg-open");
}

// httpport and apiport both name the same port, so both kinds of request reach this one server.
void run_folder::point_at_cafe_server(int port) const {
  write_config_toml("[config]\nserverip = \"127.0.0.1\"\nhttpport = " + std::to_string(port) +
                    "\napiport = " + std::to_string(port) + "\n");
}

// One entry per line of the recorded calls file.
std::vector<std::string> run_folder::svcset_calls() const { return lines_of(read_text(root() / "qysvcset64.calls")); }

// ---------------------------------------------------------------------------------------------

cashier_process::cashier_process(const run_folder& folder, const std::vector<std::string>& args)
    : folder_(&folder), process_([&] {
        // argv[0] is the executable path, followed by the test's arguments. Built in a lambda
        // because process_ is set up in the member initializer.
        std::vector<std::string> argv{folder.executable().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(), folder.console_output().string()) {
  pid_ = process_.pid();
}

bool cashier_process::wait_for_log(const std::string& name, const std::string& text,
                                   std::chrono::milliseconds limit) const {
  // Re-reads the named log until it contains text or the limit passes.
  return test_support::wait_until([&] { return folder_->log(name).find(text) != std::string::npos; }, limit);
}

// ---------------------------------------------------------------------------------------------

int post_from_helper(const std::string& message, long wparam, long lparam) {
  // Returns the exit status of the message helper run with the message and its two parameters.
  return run_tool({E2E_MESSAGE_HELPER, message, std::to_string(wparam), std::to_string(lparam)}).status;
}

// ---------------------------------------------------------------------------------------------

void cashier_test::SetUp() {
  // The cafe server must exist before the config points at its port. The environment and desktop
  // live under the folder's root, so they come after it.
  folder = std::make_unique<run_folder>();
  cafe = std::make_unique<cafe_server>();
  folder->point_at_cafe_server(cafe->port());
  environment_ = std::make_unique<desktop_user_environment>(folder->root());
  desktop = std::make_unique<private_desktop>(folder->root() / "desktop", desktop_options());
  ASSERT_TRUE(desktop->ready()) << desktop->problem();
}

void cashier_test::TearDown() {
  // Artifacts are kept first, while the desktop and folder they come from still exist.
  if (HasFailure()) keep_artifacts();
  // Process objects go first, before the desktop, server, folder and environment they were started
  // with.
  consoles_.clear();
  desktop.reset();
  cafe.reset();
  folder.reset();
  environment_.reset();
}

cashier_process& cashier_test::start(const std::vector<std::string>& args) {
  // Held by unique_ptr, so the returned reference stays valid as consoles_ grows.
  consoles_.push_back(std::make_unique<cashier_process>(*folder, args));
  EXPECT_TRUE(consoles_.back()->started());
  return *consoles_.back();
}

cashier_process& cashier_test::start_until_loaded(const std::vector<std::string>& args) {
  cashier_process& console = start(args);
  // Counts as loaded once the app_cashier log shows the index-page line.
  EXPECT_TRUE(console.wait_for_log("app_cashier", "load_complete_handler find index url."))
      << "the main page did not load";
  return console;
}

void cashier_test::keep_artifacts() const {
  // Saves the run's log folder and console output, together with whatever the helper takes from
  // the desktop.
  keep_test_artifacts(E2E_ARTIFACTS_DIR, desktop.get(), {folder->exe_dir() / "log", folder->console_output()});
}

}  // namespace cashier_e2e

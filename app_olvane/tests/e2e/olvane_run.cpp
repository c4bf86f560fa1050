/*
 * Implements the end-to-end harness declared in olvane_run.h. It provides an HTTP server on the
 * café API port that records each request and answers, holds or rejects it; the run folder;
 * program launch, optionally as another user through setpriv; and readers for registry values, the
 * shared user block, named objects and /proc. SetUp builds the pieces in dependency order: folder,
 * PKI, café server, cloud service using the PKI, config files naming both servers, page driver
 * with its probe page, user environment, then private desktop. TearDown ends still-running copies
 * of the program before releasing the servers and the folder.
 */
#include "app_olvane/tests/e2e/olvane_run.h"

#include <signal.h>

#include <algorithm>

#include "platform/win/core/named_objects.h"
#include "platform/win/core/registry.h"
#include "tests/support/e2e/x_desktop.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace olvane_e2e {

namespace fs = std::filesystem;

cafe_server::cafe_server() {
  // The handler records the request and wakes wait_for() under the mutex. It then waits, releasing
  // the mutex, while its path is held and the server is not ending. Because the answer is looked
  // up after that wait, an answer() made during a hold applies to the held request. A path with no
  // answer gets a 404 with no body.
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    requests_.push_back({std::chrono::steady_clock::now(), request.path, request.get_header_value("Content-Type"), request.body});
    changed_.notify_all();
    changed_.wait(lock, [&] { return ending_ || !held_.contains(request.path); });
    const auto found = answers_.find(request.path);
    response.status = found == answers_.end() ? 404 : found->second.status;
    if (found != answers_.end()) response.set_content(found->second.body, "text/plain; charset=utf-8");
  };
  // The same handler serves POST and GET, and the ".*" pattern matches every path.
  server_.Post(".*", handler);
  server_.Get(".*", handler);
  // These defaults let the program start without the test setting anything. A test's own answer()
  // for the same path replaces them.
  answer("/get_desktop_show_screen", 200, "main");
  answer("/get_chadapter_info", 200, R"({"code":0,"data":{"chadapter_type":0,"host":""}})");
  // Binding happens on loopback in the constructor. If the port is taken, listening_ stays false
  // and no thread starts; SetUp asserts on listening().
  listening_ = server_.bind_to_port("127.0.0.1", api_port);
  if (!listening_) return;
  // The constructor spins until the listener runs, so a request sent right after construction is
  // served.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(1ms);
}

// ending_ is set under the mutex before the notify, so every held handler sees it, answers and
// returns. Only then is the listener stopped and its thread joined.
cafe_server::~cafe_server() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

// A later call for the same path replaces the earlier answer.
void cafe_server::answer(const std::string& path, int status, const std::string& body) {
  std::lock_guard lock(mutex_);
  answers_[path] = {status, body};
}

// There is no way to release a single path; held requests wait until the destructor sets ending_.
void cafe_server::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

// Matches are returned in arrival order, copied under the mutex, so handlers may keep appending
// meanwhile.
std::vector<received_request> cafe_server::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<received_request> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [&](const received_request& request) { return request.path == path; });
  return found;
}

// The predicate rescans requests_ on every notify from a handler and keeps the first match in
// arrival order. The result is nullopt when the deadline passes without one.
std::optional<received_request> cafe_server::wait_for(const std::string& path, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  std::optional<received_request> found;
  changed_.wait_until(lock, test_support::deadline_after(limit), [&] {
    for (const auto& request : requests_)
      if (request.path == path && !found) found = request;
    return found.has_value();
  });
  return found;
}

// ---------------------------------------------------------------------------------------------

run_folder::run_folder() : installed_run_folder("olvane", OLVANE_EXECUTABLE, {"webext", "resources"}) {
  // Creates the user's desktop folder and installs recording programs for xdg-open and gsettings,
  // so calls to them can be inspected.
  fs::create_directories(desktop_dir());
  add_recording_program("xdg-open");
  add_recording_program("gsettings");
}

// ---------------------------------------------------------------------------------------------

olvane_process::olvane_process(const run_folder& folder, const std::vector<std::string>& args, std::optional<uid_t> user)
    : process_([&] {
        // With a user, the command is wrapped in setpriv, which sets the real and effective user
        // and group ids to the same number and clears the supplementary groups. The program's
        // output goes to program_output().
        std::vector<std::string> argv;
        if (user) {
          const std::string id = std::to_string(*user);
          argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        }
        argv.push_back(folder.executable().string());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(), folder.program_output().string()) {
  // The pid is read once here from the child process and kept for later queries.
  pid_ = process_.pid();
}

void set_machine_value(const std::string& key, const std::string& name, const std::string& value) {
  using namespace win::registry;
  std::optional<win::registry::key> opened;
  // The ASSERTs return only from this helper, not from the calling test, so a failed write still
  // lets the test continue.
  ASSERT_EQ(key::create(hive::local_machine, key, opened), error_success) << key;
  ASSERT_EQ(opened->set(name, value::string(value)), error_success) << key << " " << name;
}

std::optional<std::string> user_block() {
  // When the mapping is absent the result is nullopt. When it exists but the view cannot be mapped
  // the result is also nullopt, because bytes stays empty. Otherwise exactly 32 bytes are copied
  // before the view is unmapped.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\ZorvikUser");
  if (!mapping) return std::nullopt;
  std::optional<std::string> bytes;
  if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 32)) {
    bytes.emplace(static_cast<const char*>(view), 32);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return bytes;
}

std::vector<std::string> program_objects() {
  std::vector<std::string> names;
  for (const auto& name : named_objects())
    if (name.find("olvane") != std::string::npos || name.find("ZorvikUser") != std::string::npos) names.push_back(name);
  return names;
}

std::vector<int> processes_named(const std::string& name) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Only all-digit /proc entries are process ids; other entries such as "self" or "meminfo" are
    // skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (test_support::executable_name(std::stoi(pid)) == name) found.push_back(std::stoi(pid));
  }
  return found;
}

// ---------------------------------------------------------------------------------------------

void olvane_test::SetUp() {
  // The folder comes first because the PKI lives in its exe_dir, and the PKI comes before the
  // cloud service that uses it. A failed ASSERT here makes gtest skip the test body.
  folder = std::make_unique<run_folder>();
  pki = std::make_unique<test_support::test_pki>(folder->exe_dir() / "pki");
  cafe = std::make_unique<cafe_server>();
  ASSERT_TRUE(cafe->listening()) << "the café server's port " << cafe_server::api_port << " is taken";
  cloud = std::make_unique<test_support::fake_cloud>(*pki);
  cloud->answer("/api/v1/upload_log", {200, R"({"code":0})"});
  // The apiport 16520 equals cafe_server::api_port, and serverip is loopback, where the café
  // server binds.
  folder->write_config("config.toml", "[config]\nserverip = \"127.0.0.1\"\nhttpport = 16510\napiport = 16520\n");
  folder->write_config("sysconfig.toml", "[config]\ngmport = 16600\n");
  // config.ini needs the cloud service's origin and the PKI's CA, so it is written after both
  // exist.
  write_config_ini();
  driver = std::make_unique<page_driver>();
  folder->write_app_file("html/index.html", driver->probe_page_html());
  environment_ = std::make_unique<desktop_user_environment>(folder->root());
  // desktop_options() is virtual and is called here rather than in a constructor, so a derived
  // suite's override takes effect.
  desktop = std::make_unique<private_desktop>(folder->root() / "desktop", desktop_options());
  ASSERT_TRUE(desktop->ready()) << desktop->problem();
}

void olvane_test::TearDown() {
  // Artifacts are kept before anything is released, while the desktop still exists to be captured.
  if (HasFailure()) keep_artifacts();
  // Copies still running end as at a logout, taking their named objects with them.
  for (auto& copy : copies_) {
    // A zero wait only polls. Copies that already exited are skipped; the others get SIGTERM and
    // up to 30 s to exit.
    if (copy->wait_exit(0ms)) continue;
    copy->signal(SIGTERM);
    copy->wait_exit(30s);
  }
  // The copies are cleared before the driver and servers are reset, so no program is left talking
  // to released servers.
  copies_.clear();
  driver.reset();
  desktop.reset();
  cloud.reset();
  cafe.reset();
  folder.reset();
  environment_.reset();
}

void olvane_test::write_config_ini(const std::string& more) const {
  // The CA path is written relative to exe_dir.
  const fs::path ca = fs::relative(pki->ca_cert(), folder->exe_dir());
  folder->write_config_ini("[log]\nlevel=1\n[cloud]\nurl=" + cloud->origin() + "\nca_file=" + ca.string() + "\n" + more);
}

olvane_process& olvane_test::start(const std::vector<std::string>& args, std::optional<uid_t> user) {
  // Ownership stays in copies_. The returned reference stays valid as the vector grows, because
  // each process sits behind a unique_ptr, and it lasts until TearDown clears copies_.
  copies_.push_back(std::make_unique<olvane_process>(*folder, args, user));
  EXPECT_TRUE(copies_.back()->started());
  return *copies_.back();
}

olvane_process& olvane_test::start_until_loaded(const std::vector<std::string>& args) {
  olvane_process& program = start(args);
  EXPECT_TRUE(driver->wait_for_page("main")) << "the main page did not load";
  return program;
}

std::string olvane_test::call(const std::string& name, const std::string& params) {
  // A missing reply becomes the text "<no reply>", so tests can compare strings directly.
  return driver->call("main", name, params).value_or("<no reply>");
}

std::vector<std::string> olvane_test::local_storage_pushes() const {
  std::vector<std::string> items;
  for (const auto& text : driver->received("main", "AppCallback")) {
    Json::Value item;
    // Items that fail to parse, are not objects or have a type other than "localstorage" are
    // skipped.
    if (!Json::Reader().parse(text, item) || !item.isObject() || item["type"] != "localstorage") continue;
    items.push_back(item["key"].asString() + "=" + item["value"].asString());
  }
  return items;
}

bool olvane_test::main_page_hidden() {
  Json::Value reply;
  // A reply that fails to parse counts as not hidden. Otherwise the code must be 0, hided must be
  // true and closed must be false.
  if (!Json::Reader().parse(call("is_show_minsized", R"({"wnd_id":"main"})"), reply)) return false;
  const Json::Value& state = reply["data"];
  return reply["code"] == 0 && state["hided"] == true && state["closed"] == false;
}

namespace {

// The process's windows of the screen's size; with `shown`, only those it shows.
std::vector<std::string> screen_sized_windows_of(int pid, bool shown) {
  std::vector<std::string> search{"search"};
  if (shown) search.push_back("--onlyvisible");
  search.insert(search.end(), {"--pid", std::to_string(pid)});
  std::vector<std::string> found;
  for (const auto& window : xdotool(search)) {
    const auto rect = window_rect(window);
    // Only windows of exactly 1920 by 1080 count, which is the size the screen_sized name assumes
    // for the screen.
    if (rect && rect->width == 1920 && rect->height == 1080) found.push_back(window);
  }
  return found;
}

}  // namespace

std::vector<std::string> olvane_test::screen_sized_windows(int pid) const {
  return screen_sized_windows_of(pid, false);
}

std::optional<std::string> olvane_test::shown_main_page_window(int pid) const {
  std::optional<std::string> found;
  test_support::wait_until([&] {
    const auto shown = screen_sized_windows_of(pid, true);
    // Polls for up to 30 s and takes the first shown screen-sized window of the process.
    if (!shown.empty()) found = shown.front();
    return found.has_value();
  }, 30s);
  return found;
}

std::optional<fs::path> olvane_test::wait_for_desktop_shortcut() const {
  std::optional<fs::path> shortcut;
  test_support::wait_until([&] {
    // Each match overwrites shortcut, so with several .desktop files the one found last in
    // directory order is returned.
    for (const auto& entry : fs::directory_iterator(folder->desktop_dir()))
      if (entry.path().extension() == ".desktop") shortcut = entry.path();
    return shortcut.has_value();
  }, 30s);
  return shortcut;
}

std::vector<test_support::recorded_request> olvane_test::launch_reports() const {
  std::vector<test_support::recorded_request> reports;
  for (const auto& request : cloud->received())
    if (request.path == "/api/v1/upload_log") reports.push_back(request);
  return reports;
}

bool olvane_test::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  return test_support::wait_until([&] { return folder->log().find(text) != std::string::npos; }, limit);
}

// Unlike wait_for_log, which looks for a substring anywhere in the log, this needs one line whose
// level and message match exactly.
bool olvane_test::log_has(const std::string& level, const std::string& text) const {
  const auto lines = folder->log_lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const log_line& line) { return line.level == level && line.message == text; });
}

void olvane_test::keep_artifacts() const {
  keep_test_artifacts(E2E_ARTIFACTS_DIR, desktop.get(), {folder->exe_dir() / "log", folder->program_output()});
}

}  // namespace olvane_e2e

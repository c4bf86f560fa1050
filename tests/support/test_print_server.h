#pragma once
// A print server of the test's own: a private cupsd in a temporary folder, listening only on a
// socket in that folder, with file-device queues whose output files the test reads. It never
// touches the system's CUPS configuration, socket or port 631. One per suite; give each test
// its own queue names (a file device rewrites its file for every job). The daemon dies with the
// thread that started it (a parent-death signal): start it on one that outlives it.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class test_print_server {
 public:
  // Starts the daemon and waits until it answers; started() tells whether it did.
  test_print_server();
  ~test_print_server();  // stops the daemon and removes the folder
  test_print_server(const test_print_server&) = delete;
  test_print_server& operator=(const test_print_server&) = delete;

  bool started() const { return pid_ > 0; }
  // SIGTERM, then SIGKILL after a deadline; the daemon saves its queues and job numbers.
  void stop();
  // Starts the daemon again on the same folder (after stop); true once it answers.
  bool start();

  const std::filesystem::path& folder() const { return folder_; }
  // What CUPS_SERVER names: the daemon's socket.
  std::string socket_path() const { return (folder_ / "cups.sock").string(); }
  // The fixture printer description: 203 dpi, 80 x 297 mm default page, 58 mm, custom sizes.
  static std::filesystem::path fixture_ppd();

  // ---- queues (each an lpadmin or CUPS tool run against this server; false on failure) ----
  // A queue of the fixture printer; its jobs' PDF goes unchanged to output_file(name).
  bool add_queue(const std::string& name);
  // A queue of the Generic PDF Printer model, through CUPS's real filter chain.
  bool add_pdf_printer_queue(const std::string& name);
  // Where a queue's file device writes: out/<the name percent-encoded>.pdf (a device URI must
  // be plain ASCII, and CUPS takes its path as it stands).
  std::filesystem::path output_file(const std::string& name) const;
  bool disable(const std::string& name);
  bool enable(const std::string& name);
  bool reject(const std::string& name);
  bool accept(const std::string& name);
  bool delete_queue(const std::string& name);
  bool set_default(const std::string& name);
  bool hold_job(int job_id);
  bool release_job(int job_id);
  // A CUPS client tool run against this server: its exit status and output.
  std::pair<int, std::string> run_tool(const std::vector<std::string>& argv) const;

  // ---- the process under test ----
  // Variables to set for it: CUPS_SERVER, a temporary HOME (no lpoptions) and CUPS_SERVERROOT
  // (no system client.conf or lpoptions); LPDEST and PRINTER must be unset (unset_variables).
  std::vector<std::pair<std::string, std::string>> environment() const;
  static std::vector<std::string> unset_variables() { return {"LPDEST", "PRINTER"}; }

 private:
  bool write_configuration() const;
  bool wait_until_ready();
  bool queue_tool(const std::vector<std::string>& argv);

  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

// The environment of test_print_server::environment in this process while it lives (set
// before the first print call of the process, as libcups reads it once per thread).
class print_client_environment {
 public:
  explicit print_client_environment(const test_print_server& server);
  ~print_client_environment();
  print_client_environment(const print_client_environment&) = delete;
  print_client_environment& operator=(const print_client_environment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

// A print server for a whole test suite (start in SetUpTestSuite, stop in TearDownTestSuite),
// with this process's client environment pointing at it while it runs.
class suite_print_server {
 public:
  void start() {
    server_ = std::make_unique<test_print_server>();
    environment_ = std::make_unique<print_client_environment>(*server_);
  }
  void stop() {
    environment_.reset();
    server_.reset();
  }
  test_print_server& operator*() const { return *server_; }
  test_print_server* operator->() const { return server_.get(); }

 private:
  std::unique_ptr<test_print_server> server_;
  std::unique_ptr<print_client_environment> environment_;
};

}  // namespace test_support

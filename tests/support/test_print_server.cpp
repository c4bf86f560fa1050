/*
 * Runs a private CUPS daemon for a test. The constructor makes a temporary folder, writes
 * cups-files.conf and cupsd.conf that keep every path inside it and listen on socket_path(), then
 * forks cupsd in the foreground and polls lpstat until it answers. The queue and job methods run
 * the CUPS command-line tools through run_tool with environment() applied, so they reach this
 * daemon; print_client_environment applies the same variables to the test process itself. Queues
 * write PDF files under out/ through file: device URIs. The destructor stops the daemon and
 * removes the folder.
 */
#include "tests/support/test_print_server.h"

#include <cups/http.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace test_support {

namespace {

using namespace std::chrono_literals;

// These limits bound how long cupsd may take to answer lpstat after starting, and to end after
// SIGTERM before it gets SIGKILL.
constexpr auto ready_limit = 30s;
constexpr auto stop_limit = 10s;

// Waits for `pid` to end within `limit`; true when it did (and was reaped).
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    // waitpid fails with ECHILD when no such child is left to reap, which also counts as ended.
    if (ended == pid || (ended < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Builds the null-terminated pointer array that exec wants; the pointers point into `argv`'s
// strings, so `argv` must outlive the exec call.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

bool write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state after flushing decides the result, so a failed open or a failed write returns
  // false.
  return static_cast<bool>(out.flush());
}

// The file: device URI of a queue's output file in `out`, its name percent-encoded.
std::string device_uri(const std::filesystem::path& out, const std::string& name) {
  char uri[HTTP_MAX_URI];
  // HTTP_URI_CODING_ALL makes CUPS encode the assembled path, which is out/<name>.pdf inside the
  // folder.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "file", nullptr, "", 0, "%s/%s.pdf", out.c_str(),
                   name.c_str());
  return uri;
}

}  // namespace

test_print_server::test_print_server() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvik-print-XXXXXX").string();
  // When no folder can be made, folder_ stays empty, and start() then refuses to launch anything.
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  // As root, cupsd runs its filters as lp: the folder must be traversable by others.
  if (geteuid() == 0) chmod(folder_.c_str(), 0755);
  std::error_code ignored;
  // These are the folders the configuration names (spool, tmp, cache, state, log), plus out for
  // queue output and home for the tools' HOME.
  for (const char* sub : {"out", "spool", "tmp", "cache", "state", "log", "home"})
    std::filesystem::create_directory(folder_ / sub, ignored);
  if (write_configuration()) start();
}

test_print_server::~test_print_server() {
  stop();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool test_print_server::write_configuration() const {
  const std::string dir = folder_.string();
  // All of cupsd's file locations lie inside the folder. FileDevice Yes lets queues use file:
  // device URIs.
  const std::string files = "ServerRoot " + dir + "\nRequestRoot " + dir + "/spool\nTempDir " + dir +
                            "/tmp\nCacheDir " + dir + "/cache\nStateDir " + dir + "/state\nAccessLog " + dir +
                            "/log/access_log\nErrorLog " + dir + "/log/error_log\nPageLog " + dir +
                            "/log/page_log\nFileDevice Yes\n";
  // Listens on the socket path only, with browsing and the web interface off and no
  // authentication; the allow-all location and policy permit every operation to any client.
  const std::string daemon = "Listen " + socket_path() +
                             "\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\n"
                             "MaxLogSize 0\nLogLevel info\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
                             "</Policy>\n";
  return write_file(folder_ / "cups-files.conf", files) && write_file(folder_ / "cupsd.conf", daemon);
}

bool test_print_server::start() {
  // A second call, or a call after the folder could not be made, starts nothing and only reports
  // whether a daemon runs.
  if (started() || folder_.empty()) return started();
  const std::string conf = (folder_ / "cupsd.conf").string();
  const std::string files = (folder_ / "cups-files.conf").string();
  const std::string output = (folder_ / "log" / "cupsd.out").string();
  // -f keeps cupsd in the foreground, so pid_ is the daemon itself and waitpid can reap it; -c and
  // -s name the two files that write_configuration made.
  const std::vector<std::string> argv{"/usr/sbin/cupsd", "-f", "-c", conf, "-s", files};
  // The pid is taken before fork so that the child can tell whether its parent has already died.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A crashed test leaves no daemon behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent death after the prctl call. If the parent ended
    // between fork and prctl, getppid differs, and the child leaves instead of running an orphaned
    // daemon.
    if (getppid() != parent) _exit(127);
    // cupsd's stdout and stderr are appended to log/cupsd.out, and its stdin reads /dev/null.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(argv[0].c_str(), argv_of(argv).data());
    // Reached only when execv fails; _exit skips the copied process's atexit handlers and stream
    // flushes.
    _exit(127);
  }
  pid_ = pid;
  // A daemon that never becomes ready is stopped, so a failed start leaves no process running.
  if (wait_until_ready()) return true;
  stop();
  return false;
}

bool test_print_server::wait_until_ready() {
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Reaping first tells a daemon that exited early apart from one that is still starting.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // the daemon ended: its reason is in log/
      return false;
    }
    // lpstat -r reports whether the scheduler runs. Exit code 0 without "not running" in the
    // output means cupsd answers on its socket.
    const auto [code, output] = run_tool({"lpstat", "-r"});
    if (code == 0 && output.find("not running") == std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void test_print_server::stop() {
  if (!started()) return;
  kill(pid_, SIGTERM);
  // SIGTERM comes first so cupsd can shut down. If it has not ended within stop_limit, it is
  // killed and reaped with a blocking wait.
  if (!reaped_within(pid_, stop_limit)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::filesystem::path test_print_server::fixture_ppd() {
  return std::filesystem::path(ZORVIK_TEST_SUPPORT_DIR) / "print" / "receipt_printer.ppd";
}

std::pair<int, std::string> test_print_server::run_tool(const std::vector<std::string>& argv) const {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed tool. The tool gets the write end only as
  // its stdout and stderr, because dup2 copies do not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  // The variable list is built before fork, so the child only calls setenv, unsetenv, dup2 and
  // exec.
  const auto variables = environment();
  const pid_t pid = fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : unset_variables()) unsetenv(name.c_str());
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    // execvp searches PATH, so tools are named as plain commands such as lpstat.
    execvp(argv[0].c_str(), argv_of(argv).data());
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 once the tool and anything it started have
  // closed theirs.
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  // Reads interrupted by a signal are retried; any other read error stops collecting and keeps the
  // output read so far.
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal reports 128 plus the signal number, as a shell does; SIGKILL, for
  // example, gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

// Only the exit status counts here; the tool's output is dropped.
bool test_print_server::queue_tool(const std::vector<std::string>& argv) { return run_tool(argv).first == 0; }

bool test_print_server::add_queue(const std::string& name) {
  // -E enables the queue and makes it accept jobs; -P gives it the receipt printer PPD from the
  // test support folder.
  return queue_tool(
      {"lpadmin", "-p", name, "-E", "-v", device_uri(folder_ / "out", name), "-P", fixture_ppd().string()});
}

bool test_print_server::add_pdf_printer_queue(const std::string& name) {
  // lpinfo -m lists one model per line, with the model name before the first space. The first line
  // mentioning "Generic PDF Printer" supplies the name passed to -m.
  const auto [code, models] = run_tool({"lpinfo", "-m"});
  if (code != 0) return false;
  std::string model;
  for (std::size_t start = 0, end; start < models.size(); start = end + 1) {
    end = models.find('\n', start);
    if (end == std::string::npos) end = models.size();
    const std::string line = models.substr(start, end - start);
    if (line.find("Generic PDF Printer") != std::string::npos) {
      model = line.substr(0, line.find(' '));
      break;
    }
  }
  // When no such model is installed, model stays empty and no queue is added.
  return !model.empty() &&
         queue_tool({"lpadmin", "-p", name, "-E", "-v", device_uri(folder_ / "out", name), "-m", model});
}

std::filesystem::path test_print_server::output_file(const std::string& name) const {
  return device_uri(folder_ / "out", name).substr(std::strlen("file://"));
}

bool test_print_server::disable(const std::string& name) { return queue_tool({"cupsdisable", name}); }
bool test_print_server::enable(const std::string& name) { return queue_tool({"cupsenable", name}); }
bool test_print_server::reject(const std::string& name) { return queue_tool({"cupsreject", name}); }
bool test_print_server::accept(const std::string& name) { return queue_tool({"cupsaccept", name}); }
bool test_print_server::delete_queue(const std::string& name) { return queue_tool({"lpadmin", "-x", name}); }
bool test_print_server::set_default(const std::string& name) { return queue_tool({"lpadmin", "-d", name}); }
// lp -i changes an existing job. -H hold keeps it from printing until release_job resumes it.
bool test_print_server::hold_job(int job_id) { return queue_tool({"lp", "-i", std::to_string(job_id), "-H", "hold"}); }
bool test_print_server::release_job(int job_id) {
  return queue_tool({"lp", "-i", std::to_string(job_id), "-H", "resume"});
}

std::vector<std::pair<std::string, std::string>> test_print_server::environment() const {
  // CUPS_SERVER points the tools at this daemon's socket, HOME at home/ inside the folder, and
  // CUPS_SERVERROOT at this folder's configuration.
  return {{"CUPS_SERVER", socket_path()}, {"HOME", (folder_ / "home").string()}, {"CUPS_SERVERROOT", folder_.string()}};
}

print_client_environment::print_client_environment(const test_print_server& server) {
  // Each variable's old value is recorded before it is changed, with nullopt recording its
  // absence.
  auto remember = [&](const std::string& name) {
    const char* old = std::getenv(name.c_str());
    previous_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  };
  for (const auto& [name, value] : server.environment()) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Names from unset_variables are recorded and removed as well, so the destructor can put them
  // back.
  for (const std::string& name : test_print_server::unset_variables()) {
    remember(name);
    unsetenv(name.c_str());
  }
}

print_client_environment::~print_client_environment() {
  // Each recorded variable gets its old value back, or is removed when it had none.
  for (const auto& [name, value] : previous_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

}  // namespace test_support

// Preloaded into a program under test (and so into the processes WebKit starts for it): the first
// process of the executable ZORVIK_HOLD_EXECUTABLE names (WebKitWebProcess, WebKitNetworkProcess)
// to reach the moment ZORVIK_HOLD_PROCESS names stops itself there (SIGSTOP), after writing its
// id to the file ZORVIK_HOLD_MARK names. Moments:
//   start  before the process sent WebKit its id (its program's start);
//   page   its page made, before the page reports its process to the program (web processes).
// Other processes, and every process once the mark exists, run as usual.
// With ZORVIK_END_AT_START naming a folder, a web process that takes one of the marks "0" to "63"
// there (removes it) ends itself at once, before it sends WebKit its id, as one the OOM killer or
// a display that takes no more clients ends; the program goes on from the start of a web process
// only once the process ended, stopped or sent its id, as one a busy machine holds up that long.
// With ZORVIK_REUSE_LAUNCH_NUMBER set, a web process puts its connection to the program (the
// descriptor its third argument names) at the number of the socket it sent its id on (its fourth,
// closed by then) when its page reports it, as any descriptor it opens later may take that number.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace {

bool runs(const char* executable) {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return false;
  exe[length] = '\0';
  const char* name = std::strrchr(exe, '/');
  return name && executable && std::strcmp(name + 1, executable) == 0;
}

bool hold_at(const char* moment) {
  const char* wanted = std::getenv("ZORVIK_HOLD_PROCESS");
  return wanted && std::strcmp(wanted, moment) == 0 && runs(std::getenv("ZORVIK_HOLD_EXECUTABLE"));
}

// Ends the process when it takes one of the marks.
void end_at_start() {
  const char* folder = std::getenv("ZORVIK_END_AT_START");
  if (!folder || !runs("WebKitWebProcess")) return;
  for (int mark = 0; mark < 64; ++mark)
    if (unlink((std::string(folder) + "/" + std::to_string(mark)).c_str()) == 0) _exit(1);
}

// Stops the process when it is the first to claim the mark.
void hold() {
  const char* mark = std::getenv("ZORVIK_HOLD_MARK");
  if (!mark) return;
  const int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string id = std::to_string(getpid());
  const bool written = write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
  close(fd);
  if (written) raise(SIGSTOP);
}

// Waits, in the program, until the web process it just started ended, stopped or closed the launch
// socket its fourth argument names (10 s at most).
void wait_for_start_to_settle(pid_t process, const char* launch_socket) {
  const std::string folder = "/proc/" + std::to_string(process);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(folder + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return;  // reaped
    const char state = line[name_end + 2];
    if (state == 'Z' || state == 'T' || state == 't') return;
    char target[64];
    if (readlink((folder + "/fd/" + launch_socket).c_str(), target, sizeof target) < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void reuse_launch_number() {
  if (!std::getenv("ZORVIK_REUSE_LAUNCH_NUMBER")) return;
  std::ifstream command_line("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(command_line, argument, '\0');) arguments.push_back(argument);
  if (arguments.size() >= 4) dup2(std::atoi(arguments[2].c_str()), std::atoi(arguments[3].c_str()));
}

__attribute__((constructor)) void at_start() {
  end_at_start();
  if (hold_at("start")) hold();
}

}  // namespace

// The extension reports its page's process with this call; the real one follows.
extern "C" void webkit_web_page_send_message_to_view(void* page, void* message, void* cancellable, void* callback,
                                                     void* user_data) {
  using send_t = void (*)(void*, void*, void*, void*, void*);
  using name_t = const char* (*)(void*);
  static const auto real = reinterpret_cast<send_t>(dlsym(RTLD_NEXT, "webkit_web_page_send_message_to_view"));
  static const auto name_of = reinterpret_cast<name_t>(dlsym(RTLD_DEFAULT, "webkit_user_message_get_name"));
  if (name_of && std::strcmp(name_of(message), "cef:process") == 0) {
    reuse_launch_number();
    if (hold_at("page")) hold();
  }
  real(page, message, cancellable, callback, user_data);
}

// WebKit starts its processes with this call; the real one runs first.
extern "C" void* g_subprocess_launcher_spawnv(void* launcher, const char* const* argv, void** error) {
  using spawnv_t = void* (*)(void*, const char* const*, void**);
  using identifier_t = const char* (*)(void*);
  static const auto real = reinterpret_cast<spawnv_t>(dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
  static const auto identifier = reinterpret_cast<identifier_t>(dlsym(RTLD_DEFAULT, "g_subprocess_get_identifier"));
  void* started = real(launcher, argv, error);
  if (!started || !std::getenv("ZORVIK_END_AT_START") || !argv[0] || !argv[1] || !argv[2] || !argv[3]) return started;
  const char* name = std::strrchr(argv[0], '/');
  if (std::strcmp(name ? name + 1 : argv[0], "WebKitWebProcess") != 0) return started;
  if (const char* id = identifier(started)) wait_for_start_to_settle(std::atoi(id), argv[3]);
  return started;
}

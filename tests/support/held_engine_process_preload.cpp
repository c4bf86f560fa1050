// Preloaded into a program under test (and so into the processes WebKit starts for it): the first
// process of the executable ZORVIK_HOLD_EXECUTABLE names (WebKitWebProcess, WebKitNetworkProcess)
// to reach the moment ZORVIK_HOLD_PROCESS names stops itself there (SIGSTOP), after writing its
// id to the file ZORVIK_HOLD_MARK names. Moments:
//   start  before the process sent WebKit its id (its program's start);
//   page   its page made, before the page reports its process to the program (web processes).
// Other processes, and every process once the mark exists, run as usual.
// With ZORVIK_END_AT_START naming a folder, a web process that takes one of the marks "0" to "63"
// there (removes it) ends itself at once, before it sends WebKit its id, as one the OOM killer or
// a display that takes no more clients ends.
// With ZORVIK_REUSE_LAUNCH_NUMBER set, a web process puts its connection to the program (the
// descriptor its third argument names) at the number of the socket it sent its id on (its fourth,
// closed by then) when its page reports it, as any descriptor it opens later may take that number.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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

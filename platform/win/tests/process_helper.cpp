// A program for process tests. Usage:
//   helper spin              burn CPU until killed
//   helper sleep             sleep until killed
//   helper exit N            exit with status N
//   helper report FILE ARG.. write uid, working folder, DISPLAY and the arguments to FILE
//   helper sigchld FILE      write "ignored" or "default", SIGCHLD's disposition, to FILE
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  // Never outlive the test that started it, even when the test fails half-way.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 3;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "spin") {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  if (mode == "sleep") {
    for (;;) pause();
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "report" && argc > 2) {
    std::ofstream out(argv[2]);
    char cwd[4096] = {};
    const char* display = std::getenv("DISPLAY");
    out << "uid=" << getuid() << "\ncwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "")
        << "\ndisplay=" << (display ? display : "") << "\n";
    for (int i = 3; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    return 0;
  }
  if (mode == "sigchld" && argc > 2) {
    struct sigaction found {};
    sigaction(SIGCHLD, nullptr, &found);
    std::ofstream(argv[2]) << (found.sa_handler == SIG_IGN ? "ignored" : "default");
    return 0;
  }
  return 2;
}

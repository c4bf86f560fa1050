#include "tests/support/isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

unsigned achieved = 0;

// A file descriptor closed when it goes out of scope.
struct fd_t {
  int fd = -1;
  explicit fd_t(int value) : fd(value) {}
  ~fd_t() {
    if (fd >= 0) close(fd);
  }
  fd_t(const fd_t&) = delete;
  fd_t& operator=(const fd_t&) = delete;
};

bool loopback_up() {
  fd_t socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket_fd.fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(socket_fd.fd, SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  return ioctl(socket_fd.fd, SIOCSIFFLAGS, &request) == 0;
}

// The environment without LD_PRELOAD: system tools run without the sanitizer runtime a sanitized
// build preloads into its tests (its leak check fails `ip link add`).
std::vector<char*> unsanitized_environment() {
  std::vector<char*> variables;
  for (char** variable = environ; *variable; ++variable) {
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) variables.push_back(*variable);
  }
  variables.push_back(nullptr);
  return variables;
}

// Runs a program found on PATH with `args` and no shell; true when it exits with status 0.
bool run_quietly(std::initializer_list<const char*> args) {
  std::vector<char*> argv;
  for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  std::vector<char*> environment = unsanitized_environment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A veth pair inside the namespace, both ends up, one with a host address from the range kept
// for documentation: the system then has a live network device besides the loopback one.
bool live_link_up() {
  return run_quietly({"ip", "link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}) &&
         run_quietly({"ip", "address", "add", "192.0.2.1/32", "dev", "zv0"}) &&
         run_quietly({"ip", "link", "set", "zv0", "up"}) && run_quietly({"ip", "link", "set", "zv1", "up"});
}

[[noreturn]] void leave_like(int status) {
  if (WIFSIGNALED(status)) {
    const rlimit no_core{0, 0};  // the test's crash, not this waiting process's
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1 << 8;
  }
  return status;
}

// The first process of the namespace: mounts its /proc, starts the test as its child (returns
// true there) and reaps every orphan until the test ends, then reports the test's wait status
// and leaves (which ends whatever the test left running).
bool run_namespace_init(int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // ctest ends the waiting parent on a time-out
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(0);
  const char ready = 'y';
  write_all(report, &ready, 1);
  const pid_t test = fork();
  if (test < 0) _exit(1);
  if (test == 0) {
    close(report);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return true;
  }
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended == test || ended < 0) {
      write_all(report, &status, sizeof status);
      _exit(0);
    }
  }
}

// Forks into the process namespace made by unshare: true in the test process, which sees only
// the namespace's processes. The calling process waits and leaves with the test's status, or
// returns false when the namespace could not get its own /proc (the caller then goes on as it
// was).
bool run_in_process_namespace(int original_pid_namespace) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return false;
  const pid_t init = fork();
  if (init < 0) {
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (init == 0) {
    close(channel[0]);
    return run_namespace_init(channel[1]);
  }
  close(channel[1]);
  char ready = 0;
  const bool started = read_all(channel[0], &ready, 1) && ready == 'y';
  int test_status = 0;
  const bool reported = started && read_all(channel[0], &test_status, sizeof test_status);
  close(channel[0]);
  const int init_status = wait_for(init);
  if (started) leave_like(reported ? test_status : init_status);
  // Later children must not be born into the namespace whose first process is gone.
  if (setns(original_pid_namespace, CLONE_NEWPID) != 0) _exit(1);
  return false;
}

}  // namespace

unsigned isolate_test_process(unsigned what) {
  using namespace isolate;
  if (geteuid() != 0 || what == 0) return achieved;
  fd_t old_network(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  fd_t old_mounts(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  fd_t old_processes(open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC));
  if (old_network.fd < 0 || old_mounts.fd < 0 || old_processes.fd < 0) return achieved;

  if ((what & network) && unshare(CLONE_NEWNET) == 0) {
    if (loopback_up()) {
      achieved |= network;
      if ((what & network_link) && live_link_up()) achieved |= network_link;
    } else if (setns(old_network.fd, CLONE_NEWNET) != 0) {
      _exit(1);
    }
  }
  if ((what & (shared_memory | processes)) && unshare(CLONE_NEWNS) == 0) {
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      if (setns(old_mounts.fd, CLONE_NEWNS) != 0) _exit(1);
      return achieved;
    }
    // sysfs shows the network of the process that mounted it: /sys/class/net must be this one's.
    if (achieved & network) mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    if ((what & shared_memory) && mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) {
      achieved |= shared_memory;
    }
    if ((what & processes) && unshare(CLONE_NEWPID) == 0 && run_in_process_namespace(old_processes.fd)) {
      achieved |= processes;
    }
  }
  return achieved;
}

unsigned isolated() { return achieved; }

}  // namespace test_support

#include "tests/support/isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <sstream>
#include <vector>

#include "platform/win/core/object_names.h"
#include "platform/win/core/session.h"
#include "tests/support/held_port.h"

extern char** environ;

namespace test_support {
namespace {

unsigned asked = 0;
unsigned achieved = 0;
std::vector<std::string> shared_names;
dev_t machine_shared_memory_device = 0;  // of /dev/shm before the test mounted its own
std::set<std::string> held_locks;  // their descriptors stay open while the process lives

// The names of the locks that an ancestor test process holds (and so this one, for it).
constexpr char locks_held_variable[] = "ZORVIK_TEST_LOCKS_HELD";
constexpr char no_namespaces_variable[] = "ZORVIK_TEST_NO_NAMESPACES";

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

// An empty folder of the namespace's own over `folder`.
bool own_folder(const std::string& folder) {
  return !folder.empty() && mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;
}

// The user's named objects live in its session folder, root's machine-wide ones in a folder of
// their own: the namespace gets empty ones.
bool own_object_folders() {
  return own_folder(win::session_directory()) && own_folder(win::machine_wide_objects_folder());
}

void make_namespaces(unsigned what) {
  using namespace isolate;
  if (geteuid() != 0 || what == 0) return;
  fd_t old_network(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  fd_t old_mounts(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  fd_t old_processes(open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC));
  if (old_network.fd < 0 || old_mounts.fd < 0 || old_processes.fd < 0) return;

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
      return;
    }
    // sysfs shows the network of the process that mounted it: /sys/class/net must be this one's.
    if (achieved & network) mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    struct stat machine_shared_memory {};
    if (stat("/dev/shm", &machine_shared_memory) == 0) machine_shared_memory_device = machine_shared_memory.st_dev;
    if ((what & shared_memory) && mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0 &&
        own_object_folders()) {
      achieved |= shared_memory;
    }
    if ((what & processes) && unshare(CLONE_NEWPID) == 0 && run_in_process_namespace(old_processes.fd)) {
      achieved |= processes;
    }
  }
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

bool held_by_an_ancestor(const std::string& name) {
  const char* held = std::getenv(locks_held_variable);
  const auto names = words_of(held ? held : "");
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The folder of the lock files: this user's own, in /tmp, so that runs of other build trees meet.
bool lock_folder_usable(const std::filesystem::path& folder) {
  mkdir(folder.c_str(), 0700);
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 0077) == 0;
}

int open_lock_file(const std::string& name) {
  const auto file = test_lock_file(name);
  if (!lock_folder_usable(file.parent_path())) return -1;
  return open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Takes the locks of `names` in a fixed order (so that two tests never wait for each other),
// waiting for whoever holds one; the programs this process starts learn that they are held.
void hold_locks(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  const char* inherited = std::getenv(locks_held_variable);
  std::vector<std::string> held = words_of(inherited ? inherited : "");
  for (const auto& name : names) {
    if (held_by_an_ancestor(name) || held_locks.contains(name)) continue;
    const int fd = open_lock_file(name);
    if (fd < 0) {
      std::fprintf(stderr, "test isolation: no lock file for '%s'\n", name.c_str());
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      std::fprintf(stderr, "test isolation: no namespaces of its own; waiting for the lock '%s'\n", name.c_str());
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    held_locks.insert(name);
    held.push_back(name);
  }
  setenv(locks_held_variable, joined(held).c_str(), 1);
}

// Whether the lock of `name` is held for this process: by it, or by the test process that
// started it.
bool lock_held(const std::string& name) {
  if (!held_locks.contains(name) && !held_by_an_ancestor(name)) return false;
  fd_t probe(open_lock_file(name));
  return probe.fd >= 0 && flock(probe.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Only the loopback device (and the link of the namespace's own when asked for), and it works.
bool network_is_own() {
  std::vector<std::string> devices;
  if (auto* names = if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) devices.emplace_back(n->if_name);
    if_freenameindex(names);
  }
  std::sort(devices.begin(), devices.end());
  const std::vector<std::string> expected =
      (achieved & isolate::network_link) ? std::vector<std::string>{"lo", "zv0", "zv1"} : std::vector<std::string>{"lo"};
  if (devices != expected) return false;
  held_port server(AF_INET, 0);
  fd_t client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return server.bound() && client.fd >= 0 && connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Whether `folder` is a mount of its own (not on its parent's file system).
bool is_mounted_apart(const std::string& folder) {
  struct stat own {}, parent {};
  return !folder.empty() && stat(folder.c_str(), &own) == 0 && stat((folder + "/..").c_str(), &parent) == 0 &&
         own.st_dev != parent.st_dev;
}

bool shared_memory_is_own() {
  struct stat info {};
  return stat("/dev/shm", &info) == 0 && info.st_dev != machine_shared_memory_device &&
         is_mounted_apart(win::machine_wide_objects_folder());
}

// The test is the second process of a namespace whose first is its own waiting copy.
bool processes_are_own() {
  std::error_code failed;
  const auto first = std::filesystem::read_symlink("/proc/1/exe", failed);
  return !failed && getpid() == 2 && first == std::filesystem::read_symlink("/proc/self/exe", failed) && !failed;
}

}  // namespace

unsigned isolate_test_process(unsigned what, std::string_view shared) {
  asked = what & ~isolate::network_link;
  shared_names = words_of(shared);
  const char* no_namespaces = std::getenv(no_namespaces_variable);
  if (!(no_namespaces && std::string_view(no_namespaces) == "1")) make_namespaces(what);
  if ((achieved & asked) != asked) hold_locks(shared_names);
  return achieved;
}

unsigned isolated() { return achieved; }

std::filesystem::path test_lock_file(const std::string& name) {
  return std::filesystem::path("/tmp") / ("zorvik-test-locks-" + std::to_string(geteuid())) / (name + ".lock");
}

std::string isolation_problem() {
  using namespace isolate;
  std::string problem;
  if ((achieved & network) && !network_is_own()) problem += "its network shows more than its own devices; ";
  if ((achieved & shared_memory) && !shared_memory_is_own()) {
    problem += "its /dev/shm or folders of named objects are the machine's; ";
  }
  if ((achieved & processes) && !processes_are_own()) problem += "it sees processes besides its own; ";
  if ((achieved & asked) != asked) {
    for (const auto& name : shared_names)
      if (!lock_held(name)) problem += "it shares '" + name + "' without holding its lock; ";
  }
  return problem;
}

}  // namespace test_support

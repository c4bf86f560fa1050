#include "platform/win/core/process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
extern "C" {  // this glibc header lacks its C linkage block
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/win/core/child_reaper.h"
#include "platform/win/core/directory_entries.h"
#include "platform/win/core/open_files.h"
#include "platform/win/core/trusted_file.h"

extern char** environ;

namespace win {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What can be read of a /proc file; a process that ends meanwhile cuts it short (ESRCH).
std::string read_whole_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::string proc_path(std::uint32_t id, const char* entry) {
  return "/proc/" + std::to_string(id) + "/" + entry;
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ')'.
std::vector<std::string> stat_fields(std::uint32_t id) {
  const std::string stat = read_whole_file(proc_path(id, "stat"));
  const auto close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Live means: exists and has not ended (a zombie has ended).
bool is_live(std::uint32_t id) {
  const auto fields = stat_fields(id);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

std::string exe_path_of(std::uint32_t id) {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink(proc_path(id, "exe"), ec).string();
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return exe;
}

std::string exe_file_of(std::uint32_t id) {
  const std::string exe = exe_path_of(id);
  if (!exe.empty()) return executable_base_name(exe);
  const std::string cmdline = read_whole_file(proc_path(id, "cmdline"));
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return executable_base_name(argv0);
  std::string comm = read_whole_file(proc_path(id, "comm"));
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::vector<std::uint32_t> process_ids() {
  std::vector<std::uint32_t> ids;
  for_each_directory_entry("/proc", [&](std::string_view name) {
    std::uint32_t id = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (err == std::errc() && end == name.data() + name.size()) ids.push_back(id);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> split_nul_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    const auto stop = end == std::string::npos ? text.size() : end;
    if (stop > start) items.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return items;
}

// Real uid and gid from /proc/<pid>/status.
std::optional<std::pair<std::uint32_t, std::uint32_t>> owner_of(std::uint32_t id) {
  std::ifstream status(proc_path(id, "status"));
  std::optional<std::uint32_t> uid, gid;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint32_t real = 0;
    if (!(fields >> key >> real)) continue;
    if (key == "Uid:") uid = real;
    if (key == "Gid:") gid = real;
  }
  if (!uid || !gid) return std::nullopt;
  return std::make_pair(*uid, *gid);
}

std::string find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<gid_t> groups_of(uid_t uid, gid_t gid) {
  std::vector<gid_t> groups{gid};
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return groups;
  int count = 64;
  groups.resize(count);
  if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(count);
    getgrouplist(found->pw_name, gid, groups.data(), &count);
  }
  groups.resize(std::max(count, 1));
  return groups;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct child_setup {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // nullptr: keep
  const std::vector<gid_t>* groups;  // nullptr: keep the caller's identity
  uid_t uid;
  gid_t gid;
  int null_fd;  // /dev/null, standard input, output and error of a child of another user's; -1: the caller's
  int error_pipe;
};

// Runs in the forked child: async-signal-safe calls only. Never returns. A child of another
// user's gets nothing of this process: a session of its own without a controlling terminal, its
// standard descriptors on /dev/null and no other descriptor.
[[noreturn]] void exec_child(const child_setup& setup) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  restore_starting_child_signal();
  setsid();
  int error = 0;
  if (setup.groups) {
    if (syscall(SYS_setgroups, setup.groups->size(), setup.groups->data()) != 0 ||
        syscall(SYS_setresgid, setup.gid, setup.gid, setup.gid) != 0 ||
        syscall(SYS_setresuid, setup.uid, setup.uid, setup.uid) != 0)
      error = errno;
  }
  if (!error && setup.working_dir && chdir(setup.working_dir) != 0) error = errno;
  if (!error && setup.null_fd >= 0) {
    for (int standard = 0; standard <= 2 && !error; ++standard)
      if (dup2(setup.null_fd, standard) < 0) error = errno;
  }
  if (!error) {
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    win::restore_starting_open_file_limit();
    execve(setup.path, setup.argv, setup.envp);
    error = errno;
  }
  [[maybe_unused]] auto written = write(setup.error_pipe, &error, sizeof error);
  _exit(127);
}

// `fd` moved to a number above the standard descriptors (closed when that fails): a caller
// started with 0, 1 or 2 closed hands out those numbers first, and the child's dup2 onto them
// would then keep (or overwrite) a descriptor it must not.
int above_standard_descriptors(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

template <class Char>
std::basic_string<Char> base_name_of(std::basic_string_view<Char> path) {
  const Char separators[] = {Char('/'), Char('\\'), Char(0)};
  const auto separator = path.find_last_of(separators);
  return std::basic_string<Char>(separator == path.npos ? path : path.substr(separator + 1));
}

}  // namespace

std::string executable_base_name(std::string_view path) { return base_name_of(path); }

std::wstring executable_base_name(std::wstring_view path) { return base_name_of(path); }

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;
  std::size_t i = 0;
  std::string program;
  bool in_quotes = false;
  for (; i < line.size() && (in_quotes || !is_blank(line[i])); ++i) {
    if (line[i] == '"')
      in_quotes = !in_quotes;
    else
      program += line[i];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::string arg;
    in_quotes = false;
    for (;;) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++i, ++slashes;
      bool copy = true;
      if (i < line.size() && line[i] == '"') {
        if (slashes % 2 == 0) {
          if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
            ++i;
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, '\\');
      if (i == line.size() || (!in_quotes && is_blank(line[i]))) break;
      if (copy) arg += line[i];
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::string make_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t n = 0; n < argv.size(); ++n) {
    const std::string& arg = argv[n];
    if (n) line += ' ';
    if (n == 0) {
      line += '"' + arg + '"';
      continue;
    }
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t slashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::vector<process_entry> list_processes() {
  std::vector<process_entry> entries;
  for (const auto id : process_ids()) {
    if (!is_live(id)) continue;
    entries.push_back({id, exe_file_of(id)});
  }
  return entries;
}

std::vector<process_entry> child_processes(std::uint32_t parent) {
  std::vector<process_entry> children;
  for (const auto id : process_ids()) {
    const auto fields = stat_fields(id);
    if (fields.size() > 1 && fields[1] == std::to_string(parent)) children.push_back({id, exe_file_of(id)});
  }
  return children;
}

std::shared_ptr<process> process::open(std::uint32_t id) {
  if (id == 0) return nullptr;
  const int fd = pidfd_open(static_cast<pid_t>(id), 0);
  if (fd < 0) return nullptr;
  std::shared_ptr<process> handle(new process(id, fd));
  if (!is_live(id)) return nullptr;
  return handle;
}

process::~process() { ::close(pidfd_); }

bool process::is_active() const {
  pollfd ready{pidfd_, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

bool process::terminate() const { return pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0) == 0; }

int process::duplicate_descriptor(int descriptor) const { return pidfd_getfd(pidfd_, descriptor, 0); }

bool process::wait(int timeout_ms) const {
  pollfd ready{pidfd_, POLLIN, 0};
  int result;
  do result = poll(&ready, 1, timeout_ms);
  while (result < 0 && errno == EINTR);
  return result == 1;
}

std::optional<int> process::exit_code() const {
  if (!exit_ || is_active()) return std::nullopt;
  return exit_->reaped_status();
}

std::optional<std::uint64_t> process::cpu_time_100ns() const {
  const auto fields = stat_fields(id_);
  // After the name: state is field 3 of stat, utime 14 and stime 15.
  constexpr std::size_t utime = 14 - 3, stime = 15 - 3;
  if (fields.size() <= stime || !is_active()) return std::nullopt;
  const std::uint64_t ticks = std::stoull(fields[utime]) + std::stoull(fields[stime]);
  const std::uint64_t per_second = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return ticks * 10'000'000 / per_second;
}

std::optional<std::uint64_t> process::working_set_bytes() const {
  std::ifstream statm(proc_path(id_, "statm"));
  std::uint64_t size = 0, resident = 0;
  if (!is_active() || !(statm >> size >> resident)) return std::nullopt;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string process::exe_path() const { return is_active() ? exe_path_of(id_) : std::string(); }

std::optional<std::uint32_t> process::user_id() const {
  const auto owner = owner_of(id_);
  if (!owner || !is_active()) return std::nullopt;
  return owner->first;
}

bool process::runs_file(const std::string& file) const {
  struct stat wanted {}, running {};
  if (::stat(file.c_str(), &wanted) != 0 || ::stat(proc_path(id_, "exe").c_str(), &running) != 0) return false;
  // Still live: the id was not another process's when its executable was read.
  return wanted.st_dev == running.st_dev && wanted.st_ino == running.st_ino && is_active();
}

namespace {

// The X display a desktop session shows on, and its user.
struct desktop_session {
  std::uint32_t uid = 0;
  std::string display;      // ":<n>"
  std::string runtime_dir;  // empty: the user's usual one, when it exists
};

// The KEY=VALUE lines of a state file only root can have written (root's, writable by no one
// else, not a link, under 64 KiB); empty otherwise.
std::map<std::string, std::string> read_root_state_file(const std::string& path) {
  std::map<std::string, std::string> values;
  const auto text = read_trusted_file(path, {file_trust::owner::root, file_trust::others::read});
  if (!text || text->size() >= 64 * 1024) return values;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::optional<std::uint32_t> parse_number(const std::string& text) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string display_name(std::uint32_t number) {
  std::string name = ":";
  name += std::to_string(number);
  return name;
}

// The X displays with a socket in /tmp/.X11-unix (a folder only root may have made): the
// socket's owner by display number.
std::map<std::uint32_t, std::uint32_t> display_socket_owners() {
  constexpr const char* sockets = "/tmp/.X11-unix";
  std::map<std::uint32_t, std::uint32_t> owners;
  struct stat folder {};
  if (lstat(sockets, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != 0) return owners;
  for_each_directory_entry(sockets, [&](std::string_view name) {
    const auto number = name.starts_with('X') ? parse_number(std::string(name.substr(1))) : std::nullopt;
    const std::string path = std::string(sockets) + "/" + std::string(name);
    struct stat socket {};
    if (number && lstat(path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode)) owners[*number] = socket.st_uid;
  });
  return owners;
}

// logind's active session on seat0 where logind runs: its user, its X display (or that user's
// first display socket) and runtime folder.
std::optional<desktop_session> logind_session() {
  const auto seat = read_root_state_file("/run/systemd/seats/seat0");
  const auto found = seat.find("ACTIVE");
  if (found == seat.end() || found->second.empty() ||
      found->second.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
          std::string::npos) {
    return std::nullopt;
  }
  auto session = read_root_state_file("/run/systemd/sessions/" + found->second);
  const auto uid = parse_number(session["UID"]);
  if (!uid) return std::nullopt;
  desktop_session result{*uid, session["DISPLAY"], read_root_state_file("/run/systemd/users/" + session["UID"])["RUNTIME"]};
  if (result.display.empty()) {
    for (const auto& [number, owner] : display_socket_owners()) {
      if (owner != *uid) continue;
      result.display = display_name(number);
      break;
    }
    if (result.display.empty()) return std::nullopt;
  }
  return result;
}

// Without logind: the owner of the machine's first display (the lowest number). A display of
// root's says nothing of the user on it: then there is none.
std::optional<desktop_session> display_socket_session() {
  const auto owners = display_socket_owners();
  if (owners.empty() || owners.begin()->second == 0) return std::nullopt;
  return desktop_session{owners.begin()->second, display_name(owners.begin()->first), {}};
}

bool owned_by(const std::string& path, std::uint32_t uid, mode_t type) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == uid;
}

// The authority file the session's own programs use: XAUTHORITY of a process of the user on
// that display, else ~/.Xauthority; either only when it is the user's own file.
std::string session_authority(const desktop_session& session, const std::string& home) {
  for (const auto id : process_ids()) {
    const auto owner = owner_of(id);
    if (!owner || owner->first != session.uid) continue;
    const auto environment = split_nul_list(read_whole_file(proc_path(id, "environ")));
    if (std::find(environment.begin(), environment.end(), "DISPLAY=" + session.display) == environment.end()) continue;
    for (const auto& variable : environment) {
      if (!variable.starts_with("XAUTHORITY=")) continue;
      const std::string file = variable.substr(std::string_view("XAUTHORITY=").size());
      if (owned_by(file, session.uid, S_IFREG)) return file;
    }
  }
  const std::string fallback = home + "/.Xauthority";
  return owned_by(fallback, session.uid, S_IFREG) ? fallback : std::string();
}

}  // namespace

std::optional<desktop_user> find_desktop_user() {
  auto session = logind_session();
  if (!session) session = display_socket_session();
  if (!session) return std::nullopt;
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(session->uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  const std::string home = entry.pw_dir ? entry.pw_dir : "/";
  desktop_user user{session->uid, entry.pw_gid, {}};
  user.environment = {"HOME=" + home,
                      std::string("USER=") + entry.pw_name,
                      std::string("LOGNAME=") + entry.pw_name,
                      std::string("SHELL=") + (entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh"),
                      "PATH=/usr/local/bin:/usr/bin:/bin",
                      "DISPLAY=" + session->display};
  const std::string runtime_dir =
      session->runtime_dir.empty() ? "/run/user/" + std::to_string(session->uid) : session->runtime_dir;
  if (owned_by(runtime_dir, session->uid, S_IFDIR)) user.environment.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
  const std::string authority = session_authority(*session, home);
  if (!authority.empty()) user.environment.push_back("XAUTHORITY=" + authority);
  return user;
}

std::shared_ptr<process> start_process(const start_info& info) {
  auto args = split_command_line(info.command_line);
  if (args.empty() || args[0].empty()) return nullptr;
  const std::string path = find_in_path(args[0]);
  if (path.empty()) return nullptr;

  std::vector<std::string> environment;
  std::vector<gid_t> groups;
  // Only root can change identity; a caller that already is the user keeps its own.
  const bool switch_user = info.as && info.as->uid != geteuid();
  if (info.as) {
    environment = info.as->environment;
    if (switch_user) groups = groups_of(info.as->uid, info.as->gid);
  } else {
    for (char** v = environ; v && *v; ++v) environment.emplace_back(*v);
  }
  auto argv = c_strings(args);
  auto envp = c_strings(environment);

  // Another user's child starts in a folder of no one's: it could reach this process's one
  // through /proc even where it may not pass the folders above it.
  const char* working_dir = !info.working_dir.empty() ? info.working_dir.c_str() : switch_user ? "/" : nullptr;
  const int null_fd = switch_user ? above_standard_descriptors(::open("/dev/null", O_RDWR | O_CLOEXEC)) : -1;
  if (switch_user && null_fd < 0) return nullptr;
  int error_pipe[2] = {-1, -1};
  if (pipe2(error_pipe, O_CLOEXEC) == 0) error_pipe[1] = above_standard_descriptors(error_pipe[1]);
  if (error_pipe[1] < 0) {
    if (error_pipe[0] >= 0) ::close(error_pipe[0]);
    if (null_fd >= 0) ::close(null_fd);
    return nullptr;
  }
  const child_setup setup{path.c_str(),
                          argv.data(),
                          envp.data(),
                          working_dir,
                          switch_user ? &groups : nullptr,
                          switch_user ? info.as->uid : 0,
                          switch_user ? info.as->gid : 0,
                          null_fd,
                          error_pipe[1]};
  pid_t child = -1;
  int pidfd = -1;
  const auto exit = start_reaped_child([&] {
    child = fork();
    if (child == 0) exec_child(setup);
    if (child > 0) pidfd = pidfd_open(child, 0);  // before the reaper can reap it
    return child;
  });
  if (null_fd >= 0) ::close(null_fd);
  ::close(error_pipe[1]);
  int child_error = 0;
  ssize_t got = 0;
  if (exit) {
    do got = read(error_pipe[0], &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
  }
  ::close(error_pipe[0]);
  if (!exit || got > 0 || pidfd < 0) {
    if (pidfd >= 0) ::close(pidfd);
    if (got > 0) errno = child_error;  // why the child could not take its user, folder or program
    return nullptr;
  }
  return std::shared_ptr<process>(new process(static_cast<std::uint32_t>(child), pidfd, exit));
}

}  // namespace win

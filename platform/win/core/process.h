// Processes: start (from a Windows-style command line, never through a shell), list,
// open by id, terminate, CPU times, and the logged-on desktop user.
// Names and paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

// The pseudo handle that stands for the calling process, as on Windows.
inline HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

namespace win {

// Splits a command line into argv by the Windows C runtime's rules: the program name is
// taken up to the next quote when it starts with one (no escapes), otherwise up to the
// first blank; for the arguments blanks and tabs separate, quotes group, 2n backslashes
// before a quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote,
// "" inside quotes is a literal quote, other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view command_line);

// The inverse: a command line that split_command_line turns back into argv.
std::string make_command_line(const std::vector<std::string>& argv);

// The file name at the end of a path: what follows the last "/" or "\" (a page may name a
// program by its Windows path), the whole text when there is neither.
std::string executable_base_name(std::string_view path);
std::wstring executable_base_name(std::wstring_view path);

// One entry of the process snapshot: the id and the executable's file name (base name of
// /proc/<pid>/exe, else of argv[0], else the kernel's short name).
struct process_entry {
  std::uint32_t id = 0;
  std::string exe_file;
};

// Every live process (zombies left out), in id order; empty when /proc cannot be read.
std::vector<process_entry> list_processes();

// The processes `parent` started and has not reaped (zombies too), in id order; a zombie's
// exe_file is the kernel's short name (15 characters at most).
std::vector<process_entry> child_processes(std::uint32_t parent);

struct start_info;
class child_exit;

// A handle on one process, stable against id reuse (a pidfd). Closed when destroyed.
class process {
 public:
  // Opens a live process; nullptr when there is none with that id.
  static std::shared_ptr<process> open(std::uint32_t id);
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  std::uint32_t id() const { return id_; }
  // True while the process has not ended.
  bool is_active() const;
  // Ends the process at once (SIGKILL). False when it cannot be signalled.
  bool terminate() const;
  // A copy of the process's descriptor `descriptor` in this process (close-on-exec), as
  // DuplicateHandle takes one; -1 when it cannot be taken (no such descriptor, not permitted).
  int duplicate_descriptor(int descriptor) const;
  // User plus kernel CPU time in 100 ns units; nullopt when it cannot be read.
  std::optional<std::uint64_t> cpu_time_100ns() const;
  // Resident memory in bytes (the working set); nullopt when it cannot be read.
  std::optional<std::uint64_t> working_set_bytes() const;
  // Full path of the program file (its first module); empty when it cannot be read.
  std::string exe_path() const;
  // The user the process runs as (its real uid); nullopt when it cannot be read.
  std::optional<std::uint32_t> user_id() const;
  // Whether the process runs the very file `file` (same device and inode, under whatever name
  // or path; "/proc/self/exe" names the caller's); false when either cannot be read.
  bool runs_file(const std::string& file) const;
  // Waits up to timeout_ms (-1: no limit) for the process to end; true when it ended.
  bool wait(int timeout_ms) const;
  // The exit status of an ended process this program started (128 + signal number when a
  // signal ended it, child_exit::status_lost when it is unknown); nullopt for other processes
  // and while it runs.
  std::optional<int> exit_code() const;

 private:
  process(std::uint32_t id, int pidfd, std::shared_ptr<const child_exit> exit = nullptr)
      : id_(id), pidfd_(pidfd), exit_(std::move(exit)) {}
  friend std::shared_ptr<process> start_process(const start_info& info);
  std::uint32_t id_;
  int pidfd_;
  std::shared_ptr<const child_exit> exit_;  // of a process this program started
};

// The user of the display's own session: logind's active session on seat0 where logind runs,
// else the owner of the first X display's socket (none when that is root). The environment is made for that
// user and session (HOME, USER, LOGNAME, SHELL, PATH, DISPLAY, XDG_RUNTIME_DIR, XAUTHORITY),
// never taken from another process. nullopt when there is no such user.
struct desktop_user {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::string> environment;  // "NAME=value"
};
std::optional<desktop_user> find_desktop_user();

struct start_info {
  start_info(std::string command_line, bool show = true, std::string working_dir = {},
             std::optional<desktop_user> as = std::nullopt)
      : command_line(std::move(command_line)), show(show), working_dir(std::move(working_dir)), as(std::move(as)) {}
  std::string command_line;        // argv[0] names the program; a bare name is looked up in PATH
  bool show;                       // accepted for the caller's sake; X has no per-process show state
  std::string working_dir;         // empty: the caller's ("/" for another user's child)
  std::optional<desktop_user> as;  // run as this user, with only their environment
};

// Starts the program detached from the caller (own session without a controlling terminal, no
// inherited descriptors, default signal dispositions but SIGCHLD's, which is as the program was
// started with it); the process's one reaper reaps it.
// A child that runs as another user gets nothing of the caller's: its standard input, output
// and error are /dev/null. nullptr when it did not start; errno then says why when the child
// failed to take its user, folder or program (EACCES for a folder the user may not enter).
std::shared_ptr<process> start_process(const start_info& info);

}  // namespace win

#pragma once
// Starting, finding, listing and ending processes, CPU sampling, shutdown and reboot.
// Executable names are file names without folder ("cashier"). None of them throws. A quit
// (win::catch_session_end) ends the waits after a kill.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/core/process.h"

namespace sys_util {

// A started process: the handle (closed when the last copy goes) and the id; after a failed
// start the handle is empty and the id 0.
struct process_t {
  std::shared_ptr<win::process> handle;
  std::uint32_t id = 0;
};

// Starts `"path" args` (args split by the Windows rules) in the caller's session and with the
// caller's rights. Command lines of 32767 characters or more are refused.
process_t create_process(const std::wstring& path, const std::wstring& args, bool show);

// Starts `"path" args` as the desktop user, with that user's environment, in the program's
// folder. Command lines of 32767 characters or more are refused, and nothing starts when there
// is no desktop user.
process_t create_process_as_user(const std::wstring& path, const std::wstring& args);
process_t run_as_user(const std::wstring& path, const std::wstring& args);

// The desktop user (their "token"): nullopt when no desktop session runs.
std::optional<win::desktop_user> get_explorer_token();

// Ends every process of exactly that name except the own one, without kill_process_by_id's wait.
// False when none was ended; with several, the result of the last attempt.
bool kill_process_by_name(const std::wstring& name);
// Ends the process, then waits until it has ended, 2000 ms at most. False, at once, when there
// is no such process or it cannot be signalled (another account's).
bool kill_process_by_id(std::uint32_t id);
// Ends, all at once, every other process of this account (its real user) that runs the file
// `program` (the very file, under any name or path), then waits once until they have ended,
// 2000 ms at most in all. Another account's process is left alone and waited for by nothing.
// The number of processes ended.
std::size_t end_own_processes_running(const std::wstring& program);

// Some process has exactly this name (case-sensitive).
bool is_process_running(const std::wstring& name);
// Ids of the processes whose name equals `name` when both are lowered (to_lower_in_place).
std::vector<std::uint32_t> find_process_ids(const std::wstring& name);
// Every process: id to executable name (bytes that are no UTF-8 as U+FFFD).
std::map<std::uint32_t, std::wstring> list_processes();

// CPU use of one process, in per cent of the whole machine.
struct cpu_sampler_t {
  std::uint64_t last_cpu_time = 0;   // 100 ns units, per processor
  std::uint64_t last_wall_time = 0;  // 100 ns units
  unsigned processors = 1;

  // -1 for a null or ended process or equal times; -2 for the first sample (or a process that
  // had used no CPU time when first sampled); else the share since the previous sample.
  float sample(const std::shared_ptr<win::process>& process);
};

// CPU use of the last process of exactly that name over one second (the calling thread
// sleeps); -1 when there is none.
float get_process_cpu_usage(const std::wstring& name);

// Shuts the machine down (flags 1) or reboots it (2), forced. False when refused.
bool exit_windows(unsigned flags);

}  // namespace sys_util

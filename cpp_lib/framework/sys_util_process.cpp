/*
 * Starts, finds, ends and measures processes through the win:: process layer. Starts build one
 * quoted UTF-8 command line and wrap the resulting handle as a process_t. Kills open each target
 * and signal it, then share one deadline-bound wait that a session-end request cuts short. Lookups
 * walk win::list_processes and compare executable names by exact bytes, by lowered letters or
 * after conversion. CPU use comes from two cpu_sampler_t samples taken one second apart.
 */
#include "cpp_lib/framework/sys_util_process.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_text.h"
#include "platform/win/core/power.h"
#include "platform/win/session_end.h"

namespace sys_util {
namespace {

// The longest command line the system accepts, terminator included; longer text is refused
// rather than cut.
constexpr std::size_t command_line_limit = 32767;

// How long a kill waits for what it ended.
constexpr std::chrono::milliseconds kill_wait{2000};

// `"path" args` in UTF-8, or nullopt when it is too long or cannot be converted.
std::optional<std::string> command_line(const std::wstring& path, const std::wstring& args) {
  const std::wstring line = L"\"" + path + L"\" " + args;
  // The limit counts the terminator, so a line of exactly 32767 characters is already refused.
  if (line.size() >= command_line_limit) return std::nullopt;
  std::string utf8 = wstring_to_utf8(line);
  // The line always holds two quotes and a space, so an empty conversion means the text could not
  // become UTF-8.
  if (utf8.empty()) return std::nullopt;
  return utf8;
}

// Ends the process with exit code 0: false when it cannot be opened or signalled.
bool terminate(std::uint32_t id) {
  const auto process = win::process::open(id);
  return process && process->terminate();
}

// Waits until every one of `processes` has ended, `limit` at most in all; a quit ends the wait.
void wait_for_ends(const std::vector<std::shared_ptr<win::process>>& processes, std::chrono::milliseconds limit) {
  using namespace std::chrono;
  constexpr milliseconds quit_check{20};
  // One deadline covers all processes: if the first ends after 1500 ms of a 2000 ms limit, the
  // rest share the last 500 ms.
  const auto deadline = steady_clock::now() + limit;
  for (const auto& process : processes) {
    for (;;) {
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left <= milliseconds::zero() || win::session_end_requested()) return;
      // Waits in slices of at most 20 ms, so a session-end request is noticed within one slice;
      // the loop moves to the next process once wait reports true.
      if (process->wait(static_cast<int>(std::min(left, quit_check).count()))) break;
    }
  }
}

process_t started(std::shared_ptr<win::process> handle) {
  if (!handle) return {};
  const auto id = handle->id();
  // The id is read before the handle is moved into the result, because the move leaves the pointer
  // empty.
  return {std::move(handle), id};
}

std::uint64_t now_100ns() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100);
}

unsigned processor_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

process_t create_process(const std::wstring& path, const std::wstring& args, bool show) {
  const auto line = command_line(path, args);
  if (!line) return {};
  return started(win::start_process({*line, show}));
}

process_t create_process_as_user(const std::wstring& path, const std::wstring& args) {
  const auto line = command_line(path, args);
  if (!line) return {};
  auto user = get_explorer_token();
  // A user with an empty environment is refused just like a missing one.
  if (!user || user->environment.empty()) return {};
  // The new process works in the program's own folder, taken from `path`.
  const std::string folder = std::filesystem::path(wstring_to_utf8(path)).parent_path().string();
  return started(win::start_process({*line, true, folder, std::move(user)}));
}

process_t run_as_user(const std::wstring& path, const std::wstring& args) {
  return create_process_as_user(path, args);
}

std::optional<win::desktop_user> get_explorer_token() { return win::find_desktop_user(); }

bool kill_process_by_name(const std::wstring& name) {
  const std::string wanted = wstring_to_utf8(name);
  const auto self = static_cast<std::uint32_t>(getpid());
  bool result = false;
  for (const auto& p : win::list_processes())
    if (p.exe_file == wanted && p.id != self) result = terminate(p.id);
  return result;
}

bool kill_process_by_id(std::uint32_t id) {
  const auto process = win::process::open(id);
  if (!process || !process->terminate()) return false;
  wait_for_ends({process}, kill_wait);
  return true;
}

std::size_t end_own_processes_running(const std::wstring& program) {
  const std::string file = wstring_to_utf8(program);
  const auto self = static_cast<std::uint32_t>(getpid());
  const std::uint32_t user = getuid();
  std::vector<std::shared_ptr<win::process>> ended;
  for (const auto& entry : win::list_processes()) {
    if (entry.id == self) continue;
    const auto process = win::process::open(entry.id);
    // Only processes with the same real user id that run the same file are signalled; each one
    // that accepts the signal is kept for the shared wait.
    if (process && process->user_id() == user && process->runs_file(file) && process->terminate()) {
      ended.push_back(process);
    }
  }
  wait_for_ends(ended, kill_wait);
  return ended.size();
}

bool is_process_running(const std::wstring& name) {
  const std::string wanted = wstring_to_utf8(name);
  for (const auto& p : win::list_processes())
    if (p.exe_file == wanted) return true;
  return false;
}

std::vector<std::uint32_t> find_process_ids(const std::wstring& name) {
  std::wstring wanted = name;
  to_lower_in_place(wanted);
  std::vector<std::uint32_t> ids;
  for (const auto& p : win::list_processes()) {
    std::wstring exe = utf8_to_wstring(p.exe_file);
    to_lower_in_place(exe);
    if (exe == wanted) ids.push_back(p.id);
  }
  return ids;
}

std::map<std::uint32_t, std::wstring> list_processes() {
  std::map<std::uint32_t, std::wstring> processes;
  // A name that is no UTF-8 keeps its other characters, U+FFFD standing in for the bad bytes.
  for (const auto& p : win::list_processes()) processes.emplace(p.id, utf8_to_wstring(make_valid_utf8(p.exe_file)));
  return processes;
}

float cpu_sampler_t::sample(const std::shared_ptr<win::process>& process) {
  if (!process) return -1.0f;
  const std::uint64_t now = now_100ns();
  const auto total = process->cpu_time_100ns();
  if (!total) return -1.0f;
  // Dividing by the processor count makes the share relative to the whole machine. For example, 2
  // s of CPU on 4 processors over 1 s of wall time gives 5,000,000 / 10,000,000, which is 50 per
  // cent.
  const std::uint64_t cpu = *total / processors;
  float result = -2.0f;
  if (last_cpu_time != 0 && last_wall_time != 0) {
    // Two samples within the same 100 ns tick would divide by zero.
    if (now == last_wall_time) return -1.0f;
    result = static_cast<float>(cpu - last_cpu_time) * 100.0f / static_cast<float>(now - last_wall_time);
  }
  last_cpu_time = cpu;
  last_wall_time = now;
  return result;
}

float get_process_cpu_usage(const std::wstring& name) {
  const std::string wanted = wstring_to_utf8(name);
  std::shared_ptr<win::process> measured;
  // Each match that opens replaces the previous one, so the last one listed is measured.
  for (const auto& p : win::list_processes())
    if (p.exe_file == wanted)
      if (auto opened = win::process::open(p.id)) measured = std::move(opened);
  if (!measured) return -1.0f;
  cpu_sampler_t sampler;
  sampler.processors = processor_count();
  // The first sample only sets the baseline (it returns -2); the second, one second later, gives
  // the share.
  sampler.sample(measured);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return sampler.sample(measured);
}

// The force flag is always added, whatever flags the caller passes.
bool exit_windows(unsigned flags) { return win::exit_windows(flags | win::ewx_force); }

}  // namespace sys_util

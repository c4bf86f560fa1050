/*
 * Sets environment variables for the lifetime of an object so that programs started meanwhile load
 * the preload helper and act on it. held_engine_process names a moment, an executable and a mark
 * file in a private temporary folder, then reads back the pid the stopped process writes there.
 * web_processes_ended_at_start fills a folder with numbered marks that ending processes remove.
 * Each destructor removes its folder.
 */
#include "tests/support/held_engine_process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace test_support {
namespace {

std::string preload_with_helper() {
  const char* current = std::getenv("LD_PRELOAD");
  // An existing non-empty LD_PRELOAD keeps its entries, with the helper appended after a ":".
  return current && *current ? std::string(current) + ":" + HELD_ENGINE_PROCESS_PRELOAD : HELD_ENGINE_PROCESS_PRELOAD;
}

std::filesystem::path private_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "zorvik-held-XXXXXX").string();
  // mkdtemp fills in XXXXXX in place and creates the folder; on failure an empty path results.
  return mkdtemp(name.data()) ? std::filesystem::path(name) : std::filesystem::path();
}

}  // namespace

held_engine_process::held_engine_process(moment when, const std::string& executable)
    : folder_(private_folder()),
      mark_(folder_ / "held"),
      preload_("LD_PRELOAD", preload_with_helper()),
      moment_("ZORVIK_HOLD_PROCESS", when == moment::start ? "start" : "page"),
      mark_variable_("ZORVIK_HOLD_MARK", mark_.string()),
      executable_("ZORVIK_HOLD_EXECUTABLE", executable) {}

held_engine_process::~held_engine_process() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<pid_t> held_engine_process::held() const {
  pid_t process = 0;
  std::ifstream mark(mark_);
  if (!(mark >> process)) return std::nullopt;
  const auto fields = stat_fields(process);
  // A pid is reported only once stat_fields shows "T", so a process that wrote the mark but has
  // not yet stopped reads as nullopt.
  return !fields.empty() && fields[0] == "T" ? std::optional<pid_t>(process) : std::nullopt;
}

std::optional<pid_t> held_engine_process::wait(std::chrono::milliseconds limit) const {
  std::optional<pid_t> process;
  wait_until([&] { return (process = held()).has_value(); }, limit);
  return process;
}

web_processes_ended_at_start::web_processes_ended_at_start(int count)
    : folder_(private_folder()),
      preload_("LD_PRELOAD", preload_with_helper()),
      folder_variable_("ZORVIK_END_AT_START", folder_.string()) {
  end_next(count);
}

void web_processes_ended_at_start::end_next(int count) {
  // marks_ keeps counting across calls: count 2, then end_next(3), makes "0" to "4".
  for (; count > 0; --count) std::ofstream(folder_ / std::to_string(marks_++));
}

web_processes_ended_at_start::~web_processes_ended_at_start() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

int web_processes_ended_at_start::ended() const {
  std::error_code missing;
  // Each ended process removed one mark, so 5 made with 2 left gives 3.
  return marks_ - static_cast<int>(std::distance(std::filesystem::directory_iterator(folder_, missing), {}));
}

launch_number_reused::launch_number_reused()
    : preload_("LD_PRELOAD", preload_with_helper()), reuse_("ZORVIK_REUSE_LAUNCH_NUMBER", "1") {}

}  // namespace test_support

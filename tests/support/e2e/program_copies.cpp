#include "tests/support/e2e/program_copies.h"

#include <csignal>
#include <cstdlib>

#include "tests/support/held_engine_process.h"
#include "tests/support/other_user.h"

namespace e2e_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

program_copies::program_copies(const fs::path& executable) {
  std::string folder = (fs::temp_directory_path() / "zorvik-namesakes-XXXXXX").string();
  // On failure namesakes_folder_ stays empty, so the destructor removes nothing.
  if (!mkdtemp(folder.data())) {
    problem_ = "no folder for the namesakes";
    return;
  }
  namesakes_folder_ = folder;
  // 0755 lets the other account reach its subfolders.
  fs::permissions(namesakes_folder_, fs::perms(0755));
  const std::string name = executable.filename().string();

  const fs::path copy = executable.parent_path() / (name + "-copy");
  fs::create_hard_link(executable, copy);
  {
    // The hold is set up before the copy is started, and wait() then checks that the copy stopped
    // there.
    test_support::held_engine_process hold(test_support::held_engine_process::moment::start, copy.filename().string());
    copy_ = std::make_unique<test_support::child_process>(std::vector<std::string>{copy.string()});
    if (!hold.wait()) problem_ = "the copy did not stop at its start";
  }

  namesakes_.push_back(std::make_unique<test_support::stand_in_program>(namesakes_folder_ / "own" / name));
  if (test_support::can_act_as_other_user()) {
    for (int n = 0; n < 3; ++n) {
      const fs::path path = namesakes_folder_ / ("other-" + std::to_string(n)) / name;
      fs::create_directories(path.parent_path());
      fs::permissions(path.parent_path(), fs::perms(0755));
      namesakes_.push_back(std::make_unique<test_support::stand_in_program>(path, test_support::other_user));
    }
  }
}

program_copies::~program_copies() {
  namesakes_.clear();
  copy_.reset();
  std::error_code ignored;
  if (!namesakes_folder_.empty()) fs::remove_all(namesakes_folder_, ignored);
}

std::string program_copies::left_wrong_after_quit() {
  std::string wrong;
  // 128 + SIGKILL is the shell-style status of a process ended by SIGKILL; any other result of
  // waiting up to 30 s counts as not ended.
  if (copy_->wait_for(30s) != 128 + SIGKILL) wrong += "the copy of the program's file was not ended; ";
  for (const auto& namesake : namesakes_) {
    if (!namesake->running()) wrong += "the namesake " + std::to_string(namesake->pid()) + " was ended; ";
  }
  return wrong;
}

}  // namespace e2e_support

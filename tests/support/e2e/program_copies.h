#pragma once
// What a program's quit meets besides the program: another copy of its own file under another
// name, held at its start, and programs of its name that are other files (copies of sleep), one
// of this user's and, when the test runs as root, three of another account's. The quit is to end
// the copy and leave every namesake running.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/stand_in_program.h"

namespace e2e_support {

class program_copies {
 public:
  // `executable`: the program's file; the copy is a hard link to it beside it.
  explicit program_copies(const std::filesystem::path& executable);
  ~program_copies();
  program_copies(const program_copies&) = delete;
  program_copies& operator=(const program_copies&) = delete;

  // Empty when all of them run, the copy held at its start; else what did not start.
  const std::string& problem() const { return problem_; }
  // After the quit: empty when the copy was ended and every namesake runs on; else what is not so.
  std::string left_wrong_after_quit();

 private:
  std::filesystem::path namesakes_folder_;  // reachable by the other account
  std::unique_ptr<test_support::child_process> copy_;
  std::vector<std::unique_ptr<test_support::stand_in_program>> namesakes_;
  std::string problem_;
};

}  // namespace e2e_support

#pragma once
// A stand-in for a program outside the system that is found by its executable's name: a copy of
// sleep under that file name, running until the object goes.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace test_support {

class stand_in_program {
 public:
  // Runs the copy at `path`; once constructed, /proc shows it under that path.
  explicit stand_in_program(const std::filesystem::path& path) : process_(start(path)) {
    const auto exe = "/proc/" + std::to_string(process_.pid()) + "/exe";
    wait_until([&] {
      std::error_code error;
      return std::filesystem::read_symlink(exe, error) == std::filesystem::canonical(path, error);
    });
  }
  pid_t pid() const { return process_.pid(); }

 private:
  static std::vector<std::string> start(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    return {path.string(), "600"};
  }
  child_process process_;
};

}  // namespace test_support

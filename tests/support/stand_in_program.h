#pragma once
// A stand-in for a program outside the system that is found by its executable's name: a copy of
// sleep under that file name, running until the object goes.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace test_support {

class stand_in_program {
 public:
  // Runs the copy at `path`, as `user` when given (setpriv; the user must be able to reach the
  // path); once constructed, /proc shows it under that path.
  explicit stand_in_program(const std::filesystem::path& path, std::optional<uid_t> user = std::nullopt)
      : process_(start(path, user)) {
    const auto exe = "/proc/" + std::to_string(process_.pid()) + "/exe";
    wait_until([&] {
      std::error_code error;
      return std::filesystem::read_symlink(exe, error) == std::filesystem::canonical(path, error);
    });
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs (asked once it ended, the answer stays false).
  bool running() {
    if (!ended_) ended_ = process_.wait_for(std::chrono::milliseconds(0)).has_value();
    return !ended_;
  }

 private:
  static std::vector<std::string> start(const std::filesystem::path& path, std::optional<uid_t> user) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv;
    if (user) {
      const std::string id = std::to_string(*user);
      argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), {path.string(), "600"});
    return argv;
  }
  child_process process_;
  pid_t pid_ = process_.pid();
  bool ended_ = false;
};

}  // namespace test_support

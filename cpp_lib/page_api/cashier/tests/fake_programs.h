#pragma once
// Stand-ins for programs outside the system (xdg-open, gsettings, launchers): small shell
// scripts that record their arguments, one per line, into "<name>.args" beside them.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/time_scale.h"

namespace zorvik::testing {

// Writes an executable script at `path` that runs `extra_commands`, records its arguments and
// exits with `status`. The record is replaced in one rename, so a reader never sees half of it,
// and once it is there the extra commands have run.
inline void write_recording_program(const std::filesystem::path& path, int status = 0,
                                    const std::string& extra_commands = "") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n"
                      << extra_commands
                      << "{ cat \"$0.args\" 2>/dev/null; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                         " > \"$0.args.$$\"\n"
                      << "mv -f \"$0.args.$$\" \"$0.args\"\n"
                      << "exit " << status << "\n";
  ::chmod(path.c_str(), 0755);
}

// Puts PATH back as it was when the guard was made.
class path_guard_t {
 public:
  path_guard_t() {
    if (const char* path = std::getenv("PATH")) saved_ = path;
  }
  ~path_guard_t() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  path_guard_t(const path_guard_t&) = delete;
  path_guard_t& operator=(const path_guard_t&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Puts `folder` first on PATH for this test process (a path_guard_t puts it back).
inline void prepend_to_path(const std::filesystem::path& folder) {
  const char* old = std::getenv("PATH");
  ::setenv("PATH", (folder.string() + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
}

// The recorded arguments of the program at `path` ("" when it never ran), waiting up to
// `patience` (stretched by the build's time scale) for a program started without waiting.
inline std::string recorded_arguments(const std::filesystem::path& path,
                                      std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
  const auto deadline = test_support::deadline_after(patience);
  const std::filesystem::path args = path.string() + ".args";
  while (!std::filesystem::exists(args) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream file(args);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The recorded arguments once they hold `part` (up to 10 s).
inline std::string wait_until_recorded(const std::filesystem::path& path, const std::string& part) {
  const auto deadline = test_support::deadline_after(std::chrono::seconds(10));
  std::string text = recorded_arguments(path);
  while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = recorded_arguments(path);
  }
  return text;
}

}  // namespace zorvik::testing

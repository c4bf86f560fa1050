#pragma once
// A helper program run by a test: started with argv (no shell), its stdin and stdout piped,
// or its output written to a file.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class child_process {
 public:
  explicit child_process(const std::vector<std::string>& argv);
  // Standard output and error appended to `output_file`; standard input is /dev/null.
  child_process(const std::vector<std::string>& argv, const std::string& output_file);
  ~child_process();  // kills the child if it still runs
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line the child printed, without its line end; empty at end of output.
  std::string read_line();
  // Everything the child prints from now until it closes its output; nullopt when it has not
  // closed it within `limit` (scaled, time_scale.h).
  std::optional<std::string> read_all(std::chrono::milliseconds limit);
  // Writes `text` to the child's stdin; false when the child no longer reads it.
  bool write_stdin(std::string_view text);
  // Closes the child's stdin (helpers treat that as "finish").
  void close_stdin();
  void kill(int signal);
  // Waits for the child to end; its exit code, or 128 + signal number when a signal ended it.
  int wait();
  // As wait, but gives up after `limit`, scaled (nullopt: the child still runs).
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

}  // namespace test_support

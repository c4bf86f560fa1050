#pragma once
// Files of an end-to-end run folder: whole files, fake programs that record their arguments,
// and the programs' per-day log files read back line by line.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace e2e_support {

std::string read_text(const std::filesystem::path& file);
// Writes `bytes` to `file`, making its folders.
void write_text(const std::filesystem::path& file, const std::string& bytes);
std::vector<std::string> lines_of(const std::string& text);
// An executable shell script with `body`.
void write_script(const std::filesystem::path& file, const std::string& body);
// A fake program that appends its arguments, one call per line, to `record`.
void write_recording_program(const std::filesystem::path& file, const std::filesystem::path& record);

// The paths of every folder and regular file below `root`.
std::set<std::filesystem::path> folders_and_files_below(const std::filesystem::path& root);
// Those below `root` that are not in `laid_out` (made since) and let users other than their
// owner in (any group or other permission bit), each as "<path> <mode in octal>".
std::vector<std::string> made_open_to_others(const std::filesystem::path& root,
                                             const std::set<std::filesystem::path>& laid_out);

// One line of a program's log: "[YYYY-mm-dd HH:MM:SS] [level] message".
struct log_line {
  std::chrono::system_clock::time_point time;  // local time as written, to the second
  std::string level;
  std::string message;
};

// The text of the log channel `name` in `log_dir` (<name>-<day>.log, days in order), as written.
std::string log_text(const std::filesystem::path& log_dir, const std::string& name);
// The lines of that log, split into their parts.
std::vector<log_line> log_lines(const std::filesystem::path& log_dir, const std::string& name);

// A run folder laid out as installed, in a fresh temporary folder removed with the object:
//   <root>/app/<program>/      the executable's folder: the program, the folders built beside it
//                              (webext/, resources/ where they exist), log/
//   <root>/config/             "../../config/" from the executable's folder
//   <root>/bin/                the fakes, first on PATH (desktop_user_environment)
//   <root>/home, registry, session, runtime   the desktop user's folders
class installed_run_folder {
 public:
  // Copies the program built at `built` and the folders `beside` it.
  installed_run_folder(const std::string& program, const std::filesystem::path& built, const std::vector<std::string>& beside);
  ~installed_run_folder();
  installed_run_folder(const installed_run_folder&) = delete;
  installed_run_folder& operator=(const installed_run_folder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path exe_dir() const { return root_ / "app" / program_; }
  std::filesystem::path executable() const { return exe_dir() / program_; }
  // The message socket a process of the session keeps in the session folder.
  std::filesystem::path session_socket(int pid) const {
    return root_ / "session" / ("win-" + std::to_string(pid) + ".sock");
  }

  // Writes `bytes` to `relative` below the executable's folder, making folders.
  void write_app_file(const std::string& relative, const std::string& bytes) const;
  void write_config_ini(const std::string& text) const { write_app_file("config/config.ini", text); }
  // config/<name> of the root; remove_config drops it.
  void write_config(const std::string& name, const std::string& text) const;
  void remove_config(const std::string& name) const;
  // A fake `program` in bin/ that records its arguments; calls_of gives them, one call a line.
  void add_recording_program(const std::string& program) const;
  std::vector<std::string> calls_of(const std::string& program) const;

  // The text of the log channel `name` (log/<name>-<day>.log, days in order), as written.
  std::string log(const std::string& name) const;
  // The lines of that log, split into their parts.
  std::vector<log_line> log_lines(const std::string& name) const;

 private:
  std::string program_;
  std::filesystem::path root_;
};

}  // namespace e2e_support

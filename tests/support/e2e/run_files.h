#pragma once
// Files of an end-to-end run folder: whole files, fake programs that record their arguments,
// and the programs' per-day log files read back line by line.
#include <chrono>
#include <filesystem>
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

}  // namespace e2e_support

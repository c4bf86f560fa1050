/*
 * Reads and writes the files of an end-to-end run: whole-file text helpers, fake shell programs,
 * permission checks on what a run created, and log files read back and split into lines.
 * installed_run_folder lays out a temporary root resembling an install and routes its accessors
 * through these free functions, so its logs are read the same way as any other log folder.
 */
#include "tests/support/e2e/run_files.h"

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace e2e_support {
namespace {

namespace fs = std::filesystem;

log_line parse_log_line(const std::string& line) {
  log_line parsed;
  // Example: "[<date> <time>] [info] started" has level_start at the "] [" after the time and
  // level_end at the "] " after "info", giving level "info" and message "started".
  const auto level_start = line.find("] [");
  const auto level_end = level_start == std::string::npos ? level_start : line.find("] ", level_start + 3);
  // A line not in that shape keeps its whole text as message, with an empty level and a default
  // time.
  if (line.empty() || line[0] != '[' || level_end == std::string::npos) {
    parsed.message = line;
    return parsed;
  }
  std::tm local{};
  std::istringstream(line.substr(1, level_start - 1)) >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
  // -1 lets mktime work out daylight saving itself, since the line gives local time without that
  // flag.
  local.tm_isdst = -1;
  parsed.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
  parsed.level = line.substr(level_start + 3, level_end - level_start - 3);
  parsed.message = line.substr(level_end + 2);
  return parsed;
}

}  // namespace

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // Truncates any earlier content.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline; a last line without one still counts, and empty text gives no
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_script(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  // Mode 0755.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void write_recording_program(const fs::path& file, const fs::path& record) {
  // "$*" joins the arguments with spaces, so each call appends exactly one line to the record.
  write_script(file, "printf '%s\\n' \"$*\" >> '" + record.string() + "'\n");
}

std::set<fs::path> folders_and_files_below(const fs::path& root) {
  std::set<fs::path> found;
  std::error_code ignored;
  // Error-code overloads: a missing root gives an empty set instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // symlink_status so links are not followed; a symbolic link itself is neither type and is left
    // out.
    const auto type = it->symlink_status(ignored).type();
    if (type == fs::file_type::directory || type == fs::file_type::regular) found.insert(it->path());
  }
  return found;
}

std::vector<std::string> made_open_to_others(const fs::path& root, const std::set<fs::path>& laid_out) {
  std::vector<std::string> open;
  std::error_code ignored;
  for (const auto& path : folders_and_files_below(root)) {
    if (laid_out.contains(path)) continue;
    const auto mode = static_cast<unsigned>(fs::symlink_status(path, ignored).permissions());
    // 077 masks the group and other bits: 0700 is skipped, 0644 is listed as "<path> 644".
    if ((mode & 077) == 0) continue;
    std::ostringstream line;
    line << path.string() << " " << std::oct << mode;
    open.push_back(line.str());
  }
  return open;
}

std::string log_text(const fs::path& log_dir, const std::string& name) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(log_dir, ignored)) {
    const std::string file = entry.path().filename().string();
    // Keeps "<name>-*.log" files; sorting by path puts them in day order when the day part sorts
    // as text.
    if (file.rfind(name + "-", 0) == 0 && file.ends_with(".log")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += read_text(file);
  return text;
}

std::vector<log_line> log_lines(const fs::path& log_dir, const std::string& name) {
  std::vector<log_line> lines;
  for (const auto& line : lines_of(log_text(log_dir, name))) lines.push_back(parse_log_line(line));
  return lines;
}

installed_run_folder::installed_run_folder(const std::string& program, const fs::path& built,
                                           const std::vector<std::string>& beside)
    : program_(program) {
  std::string pattern = (fs::temp_directory_path() / (program + "-e2e-XXXXXX")).string();
  // Throws, so no object exists without its root.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a run folder");
  root_ = pattern;
  fs::create_directories(exe_dir());
  fs::copy_file(built, executable());
  for (const auto& folder : beside) {
    const fs::path from = built.parent_path() / folder;
    // Folders named in beside that were not built are skipped.
    if (fs::exists(from)) fs::copy(from, exe_dir() / folder, fs::copy_options::recursive);
  }
  for (const char* folder : {"home", "registry", "session", "runtime", "bin"}) fs::create_directories(root_ / folder);
  // Owner-only, set after the folders are made.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  fs::permissions(root_ / "session", fs::perms::owner_all);
}

installed_run_folder::~installed_run_folder() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void installed_run_folder::write_app_file(const std::string& relative, const std::string& bytes) const {
  write_text(exe_dir() / relative, bytes);
}

void installed_run_folder::write_config(const std::string& name, const std::string& text) const {
  // The constructor does not make the config folder; write_text creates it on the first write.
  write_text(root_ / "config" / name, text);
}

void installed_run_folder::remove_config(const std::string& name) const {
  std::error_code ignored;
  // Removing a config that does not exist is not an error.
  fs::remove(root_ / "config" / name, ignored);
}

void installed_run_folder::add_recording_program(const std::string& program) const {
  // The record goes in the root, outside bin/.
  write_recording_program(root_ / "bin" / program, root_ / (program + ".calls"));
}

std::vector<std::string> installed_run_folder::calls_of(const std::string& program) const {
  // Empty when the fake was never called, since read_text of a missing file is empty.
  return lines_of(read_text(root_ / (program + ".calls")));
}

std::string installed_run_folder::log(const std::string& name) const { return log_text(exe_dir() / "log", name); }

std::vector<log_line> installed_run_folder::log_lines(const std::string& name) const {
  // Qualified because the member of the same name hides the free function.
  return e2e_support::log_lines(exe_dir() / "log", name);
}

}  // namespace e2e_support

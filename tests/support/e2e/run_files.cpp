#include "tests/support/e2e/run_files.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

namespace e2e_support {
namespace {

namespace fs = std::filesystem;

log_line parse_log_line(const std::string& line) {
  log_line parsed;
  const auto level_start = line.find("] [");
  const auto level_end = level_start == std::string::npos ? level_start : line.find("] ", level_start + 3);
  if (line.empty() || line[0] != '[' || level_end == std::string::npos) {
    parsed.message = line;
    return parsed;
  }
  std::tm local{};
  std::istringstream(line.substr(1, level_start - 1)) >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
  local.tm_isdst = -1;
  parsed.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
  parsed.level = line.substr(level_start + 3, level_end - level_start - 3);
  parsed.message = line.substr(level_end + 2);
  return parsed;
}

}  // namespace

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_script(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void write_recording_program(const fs::path& file, const fs::path& record) {
  write_script(file, "printf '%s\\n' \"$*\" >> '" + record.string() + "'\n");
}

std::string log_text(const fs::path& log_dir, const std::string& name) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(log_dir, ignored)) {
    const std::string file = entry.path().filename().string();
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

}  // namespace e2e_support

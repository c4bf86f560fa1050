#pragma once
// Reading what a program's log channels wrote to their daily files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cpp_lib/framework/logger.h"

namespace test_support {

// The lines of `channel`'s files in `folder`/log, each written out first, without their time
// stamps: "[level] text".
inline std::vector<std::string> log_file_lines(const std::filesystem::path& folder, const std::string& channel) {
  logger::sink::flush_all_per_day_files();
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "log", error)) {
    if (!entry.path().filename().string().starts_with(channel + "-")) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  }
  return lines;
}

// A channel's lines as they come: each call of new_lines() gives those written since the last.
class log_follower {
 public:
  log_follower(std::filesystem::path folder, std::string channel)
      : folder_(std::move(folder)), channel_(std::move(channel)) {}

  std::vector<std::string> new_lines() {
    const auto lines = log_file_lines(folder_, channel_);
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())),
                                   lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  std::filesystem::path folder_;
  std::string channel_;
  std::size_t seen_ = 0;
};

}  // namespace test_support

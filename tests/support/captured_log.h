#pragma once
// A log callback that keeps every line, for tests that look at what was logged.
#include <mutex>
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"

namespace test_support {

struct log_line_t {
  logger::level_t level;
  std::string text;
};

class captured_log_t {
 public:
  logger::log_callback_t callback() {
    return [this](logger::level_t level, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, text});
    };
  }
  std::vector<log_line_t> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // True when a line with exactly this level and text was logged.
  bool has(logger::level_t level, const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.level == level && line.text == text) return true;
    return false;
  }
  bool contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<log_line_t> lines_;
};

}  // namespace test_support

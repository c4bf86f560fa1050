#pragma once
// A page API object over its own executable folder, with the application log captured.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/page_api/cashier/base_api.h"
#include "cpp_lib/page_api/cashier/base_api_impl.h"
#include "tests/support/temp_app_dir.h"

namespace zorvik::testing {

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

// The parsed reply; fails the test when the text is not a JSON object.
inline Json::Value parsed(const std::string& reply) {
  auto value = parse_json_object(reply);
  EXPECT_TRUE(value) << reply;
  return value.value_or(Json::Value());
}

class page_api_test : public test_support::app_dir_test {
 protected:
  ~page_api_test() override { api_.reset(); }

  // Created at first use, so a test can prepare its folder first.
  base_api_t& api() {
    if (!api_) api_ = std::make_unique<base_api_t>(log.callback(), pool);
    return *api_;
  }
  base_api_t::impl& state() { return state_of(api()); }
  void destroy_api() { api_.reset(); }

  captured_log_t log;
  task::task_pool_t pool{log.callback()};

 private:
  std::unique_ptr<base_api_t> api_;
};

}  // namespace zorvik::testing

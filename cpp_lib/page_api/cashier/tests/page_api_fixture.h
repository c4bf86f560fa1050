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
#include "platform/win/core/session.h"
#include "tests/support/captured_log.h"
#include "tests/support/page_reply.h"
#include "tests/support/temp_app_dir.h"

namespace zorvik::testing {

using test_support::captured_log_t;
using test_support::log_line_t;
using test_support::parsed;

// Windows the test makes live in a session of its own, away from tests running beside it.
class page_api_test : public test_support::app_dir_test {
 protected:
  page_api_test() { win::set_session_directory(app_dir.file("session").string()); }
  ~page_api_test() override {
    api_.reset();
    win::set_session_directory("");
  }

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

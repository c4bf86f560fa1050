#pragma once
// The customer program's page API object over its own executable folder, registry store, home
// folder and fake programs (xdg-open, gsettings) first on PATH, with the application log captured.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_olvane/page_api/base_api.h"
#include "cpp_lib/framework/task_pool.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "platform/win/core/registry.h"
#include "tests/support/captured_log.h"
#include "tests/support/page_reply.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"

namespace zorvik::testing {

using test_support::parsed;

class olvane_page_api_test : public test_support::app_dir_test {
 protected:
  void SetUp() override {
    win::registry::set_store_dir(app_dir.file("registry"));
    prepend_to_path(app_dir.file("bin"));
  }
  void TearDown() override {
    api_.reset();
    win::registry::set_store_dir(std::nullopt);
  }

  base_api_t& api() {
    if (!api_) api_ = std::make_unique<base_api_t>(log.callback(), pool);
    return *api_;
  }

  // A registry value under HKEY_CURRENT_USER; nullopt when missing.
  static std::optional<win::registry::value> user_value(const std::string& subkey, const std::string& name) {
    using namespace win::registry;
    std::optional<key> opened;
    std::optional<value> found;
    if (key::open(hive::current_user, subkey, access::read, opened) == error_success) opened->query(name, found);
    return found;
  }

  path_guard_t path_guard;
  test_support::scoped_env home{"HOME", app_dir.file("home").string()};
  test_support::scoped_env config_home{"XDG_CONFIG_HOME", app_dir.file("home/.config").string()};
  test_support::captured_log_t log;
  task::task_pool_t pool{log.callback()};

 private:
  std::unique_ptr<base_api_t> api_;
};

}  // namespace zorvik::testing

// A shell on the real engine with the GTK GUI thread on the test thread, its caches in the
// test's folder. Skipped without an X display.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/cef/web_impl.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/scoped_env.h"

namespace zorvik::cef {

class webkit_shell_test : public test_support::gui_thread_test {
 protected:
  webkit_shell_test() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    // The engine numbers browsers from 1 again after each shutdown: so does the prediction.
    created_browser_count = 0;
    print_browser_count = 0;
    cache_home.emplace("XDG_CACHE_HOME", folder.file("cache"));
    data_home.emplace("XDG_DATA_HOME", folder.file("data"));
    web = std::make_unique<web_t>([](const std::string&) {}, [](const std::string&) {},
                                  [](const std::string&) { return true; },
                                  [](int, const std::string&, const std::string&, const std::string&) {});
    ASSERT_TRUE(web->initialize(nullptr));
  }
  void TearDown() override {
    web.reset();
    CefShutdown();
    data_home.reset();
    cache_home.reset();
    gui_thread_test::TearDown();
  }

  event_handler_t& handler() { return *impl_of(*web)->handler; }

  std::unique_ptr<web_t> web;
  std::optional<test_support::scoped_env> cache_home, data_home;
};

}  // namespace zorvik::cef

// A shell over the fake engine in a private executable folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/web.h"
#include "platform/cef/fake/cef_fake.h"
#include "tests/support/temp_app_dir.h"

namespace zorvik::cef::testing {

inline const std::string trusted = "http://127.0.0.1:9980";

class shell_test : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_fake::reset();
    saved_counts = {created_browser_count, print_browser_count};
    created_browser_count = 0;
    print_browser_count = 0;
  }
  void TearDown() override {
    cef_fake::reset();
    created_browser_count = saved_counts.first;
    print_browser_count = saved_counts.second;
  }

  // Builds the shell once the test has written its config files.
  void make_shell() {
    web = std::make_unique<web_t>([this](const std::string& line) { log.push_back(line); },
                                  [this](const std::string& url) { completed.push_back(url); },
                                  [this](const std::string& url) { requested.push_back(url); return allow_load; },
                                  [this](int code, const std::string& name, const std::string& text,
                                         const std::string& url) {
                                    errors.push_back(std::to_string(code) + "|" + name + "|" + text + "|" + url);
                                  });
    ASSERT_TRUE(web->initialize(nullptr));
    web->set_trusted_origins({trusted, "file://"});
  }

  // The shell's parts, for the tests of this folder (fixture.cpp).
  event_handler_t& handler();
  app_t& app();

  // A browser made through the shell and reported created, filed under name.
  CefRefPtr<cef_fake::fake_browser> open(const std::string& name, HWND parent = nullptr) {
    EXPECT_TRUE(web->create_browser(parent, trusted + "/index.html", [name](CefBrowser*) { return name; }, RECT{}));
    cef_fake::run_pending();
    auto browser = cef_fake::state().browsers.back();
    browser->main_frame->origin = trusted;
    return browser;
  }

  // The window object of a frame, with the bridge installed.
  CefRefPtr<CefV8Value> window_of(CefRefPtr<cef_fake::fake_browser> browser, CefRefPtr<cef_fake::fake_frame> frame) {
    return cef_fake::create_context(browser, frame);
  }

  bool log_has(const std::string& text) const {
    for (const auto& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  test_support::temp_app_dir dir;
  std::unique_ptr<web_t> web;
  std::vector<std::string> log, completed, requested, errors;
  bool allow_load = true;
  std::pair<int32_t, int32_t> saved_counts;
};

inline CefV8ValueList strings(std::initializer_list<std::string> texts) {
  CefV8ValueList values;
  for (const auto& text : texts) values.push_back(cef_fake::string(text));
  return values;
}

}  // namespace zorvik::cef::testing

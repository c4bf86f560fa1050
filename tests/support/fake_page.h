#pragma once
// A page on the fake engine as a page of the programs sees native code: filed under a name,
// its main frame carrying the bridge, calling native functions and recording what is run in it.
// For suites that link the fake engine and the shell.
#include <string>
#include <vector>

#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/web.h"
#include "platform/cef/fake/cef_fake.h"

namespace test_support {

class fake_page {
 public:
  // What calls() answers when no callback ran (the function threw or is not filed).
  static inline const std::string no_callback = "<no callback>";

  // Opens `url` in a new browser of `web` filed under `name`, its main frame of `origin`.
  fake_page(zorvik::cef::web_t& web, const std::string& name, const std::string& url, const std::string& origin) {
    EXPECT_TRUE(web.create_browser(nullptr, url, [name](CefBrowser*) { return name; }, RECT{}));
    cef_fake::run_pending();
    browser = cef_fake::state().browsers.back();
    browser->main_frame->origin = origin;
    window = cef_fake::create_context(browser, browser->main_frame);
  }

  // The script the page's callback runs for its call of native `function`; no_callback when none ran.
  std::string calls(const std::string& function, const std::string& params) {
    browser->main_frame->executed.clear();
    CefV8ValueList arguments{cef_fake::string(function), cef_fake::string(params), cef_fake::string("cb")};
    cef_fake::call(window, "ExcuteCpp", arguments);
    cef_fake::run_pending();
    return browser->main_frame->executed.empty() ? no_callback : browser->main_frame->executed.back().code;
  }
  // The script that hands `answer` to the callback of calls().
  static std::string answered(const std::string& answer) { return zorvik::cef::js_call_code("cb", answer); }

  // The scripts run in the page since the last look.
  std::vector<std::string> scripts_run() {
    std::vector<std::string> codes;
    for (const auto& script : browser->main_frame->executed) codes.push_back(script.code);
    browser->main_frame->executed.clear();
    return codes;
  }

  CefRefPtr<cef_fake::fake_browser> browser;
  CefRefPtr<CefV8Value> window;
};

}  // namespace test_support

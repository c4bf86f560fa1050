// The console's main window over the fake engine, on a headless GUI thread that the test
// thread pumps, with a clock the test advances and the application core in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app_cashier/app_core.h"
#include "app_cashier/resources.h"
#include "app_cashier/cashier_app.h"
#include "app_cashier/main_frame.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/win/gui_thread.h"
#include "platform/win/monitors.h"
#include "platform/win/core/session.h"
#include "platform/win/windows.h"
#include "tests/support/monitor_layouts.h"
#include "tests/support/temp_app_dir.h"

namespace cashier_testing {

class main_frame_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_session = win::session_directory();
    win::set_session_directory(dir.file("session").string());
    // Debug lines reach the log file too.
    dir.write_file("config/config.ini", "[log]\r\nlevel=1\r\n");
    ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
    win::set_gui_clock([this] { return now; });
    cef_fake::reset();
    // The engine numbers browsers from 1 again; so does the shell's prediction.
    zorvik::cef::created_browser_count = 0;
    zorvik::cef::print_browser_count = 0;
    add_cashier_resources();

    app = std::make_unique<CpclientApp>(app_core_t::ports_t{}, startup_system_t::real());
    core = app->m_pAppCore;
    web = app->m_pWeb;
    ASSERT_TRUE(web->initialize(nullptr));
    web->set_trusted_origins({page_origin});
    frame = std::make_unique<CMainFrame>(*app);
    frame->end_own_process = [this](int status) { exit_statuses.push_back(status); };
    frame->end_other_copies = [this] { ++other_copy_ends; };
    ASSERT_TRUE(frame->Create(IDD_MAIN_FRAME));
    window = frame->GetSafeHwnd();
    pump();  // the tray icon is added on the GUI loop
  }

  void TearDown() override {
    frame.reset();
    app.reset();
    win::shutdown_gui_thread();
    win::set_gui_clock({});
    win::set_session_directory(saved_session);
    cef_fake::reset();
  }

  // Runs what is queued on the GUI thread and every timer due by now.
  void pump() {
    while (win::pump_messages() > 0) {
    }
  }
  void advance(std::chrono::milliseconds step) {
    now += step;
    pump();
  }

  LRESULT send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return SendMessageW(window, message, wparam, lparam);
  }

  // A browser filed under name, as a page the console opened.
  CefRefPtr<cef_fake::fake_browser> open_browser(const std::string& name) {
    EXPECT_TRUE(web->create_browser(nullptr, page_origin + "/" + name + ".html",
                                    [name](CefBrowser*) { return name; }, RECT{}));
    cef_fake::run_pending();
    return cef_fake::state().browsers.back();
  }

  // The scripts run in the browser's main frame, in order.
  static std::vector<std::string> scripts(const CefRefPtr<cef_fake::fake_browser>& browser) {
    std::vector<std::string> codes;
    for (const auto& script : browser->main_frame->executed) codes.push_back(script.code);
    return codes;
  }
  static std::string app_callback(const std::string& json) { return zorvik::cef::js_call_code("AppCallback", json); }

  // The application log as written so far.
  std::string log_text() {
    logger::sink::flush_all_per_day_files();
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("log"))) {
      std::ifstream file(entry.path());
      text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
  }
  bool logged(const std::string& part) { return log_text().find(part) != std::string::npos; }

  const std::string page_origin = "http://127.0.0.1:9980";
  test_support::temp_app_dir dir;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::unique_ptr<CpclientApp> app;
  app_core_t* core = nullptr;
  zorvik::cef::web_t* web = nullptr;
  std::unique_ptr<CMainFrame> frame;
  HWND window = nullptr;
  std::vector<int> exit_statuses;
  int other_copy_ends = 0;

 private:
  std::string saved_session;
};

// RECT as left, top, right, bottom, for comparing and printing.
inline std::tuple<LONG, LONG, LONG, LONG> edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The main window's pop-up pages on a primary monitor of 1920 x 1080 whose work area the test
// sets, alone or in one of the two-monitor layouts (`layout`).
class pop_up_test : public main_frame_test {
 protected:
  void TearDown() override {
    win::set_monitors({});
    main_frame_test::TearDown();
  }
  void set_work_area(RECT work) {
    if (layout) {
      win::set_monitors(test_support::monitors_of(*layout, work));
    } else {
      win::set_monitors({{RECT{0, 0, 1920, 1080}, work, true}});
    }
  }
  std::optional<test_support::monitor_layout> layout;
};

}  // namespace cashier_testing

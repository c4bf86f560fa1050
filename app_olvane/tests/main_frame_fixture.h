// The customer program's main window over the fake engine, on a headless GUI thread that the
// test thread pumps, with a clock the test advances and the application in a private folder
// (the program two folders below config/).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app_olvane/app_core.h"
#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/resources.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/cef/js_code.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/mfc/app.h"
#include "platform/win/gui_thread.h"
#include "platform/win/monitors.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/core/registry.h"
#include "platform/win/core/session.h"
#include "platform/win/windows.h"
#include "tests/support/fake_startup_system.h"
#include "tests/support/temp_app_dir.h"

namespace olvane_testing {

class main_frame_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_session = win::session_directory();
    win::set_session_directory(dir.file("session").string());
    std::filesystem::create_directories(dir.file("a/b/resources"));
    for (const auto& icon : std::filesystem::directory_iterator(OLVANE_RESOURCES_DIR)) {
      std::filesystem::copy_file(icon.path(), dir.file("a/b/resources") / icon.path().filename());
    }
    sys_util::set_app_dir_for_testing(utf8_to_wstring(dir.file("a/b/").string()));
    win::registry::set_store_dir(dir.file("registry"));
    mfc::set_command_line_arguments({dir.file("a/b/olvane").wstring()});
    // Debug lines reach the log file too.
    dir.write_file("a/b/config/config.ini", "[log]\r\nlevel=1\r\n");
    dir.write_file("config/config.toml", "[config]\nserverip = \"127.0.0.1\"\n");
    ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
    win::set_gui_clock([this] { return now; });
    cef_fake::reset();
    zorvik::cef::created_browser_count = 0;
    add_olvane_resources();

    app = std::make_unique<CpclientApp>(app_core_t::ports_t{}, system.seams());
    core = app->m_pAppCore;
    core->read_config();
    web = app->m_pWeb;
    ASSERT_TRUE(web->initialize(nullptr));
    frame = std::make_unique<CMainFrame>(*app);
    frame->end_own_process = [this] { ++own_ends; };
    frame->end_other_copies = [this] { ++other_copy_ends; };
    app->m_pMainFrame = frame.get();
    ASSERT_TRUE(frame->Create(IDD_MAIN_FRAME));
    window = frame->GetSafeHwnd();
    pump();  // the tray icon is added on the GUI loop
  }

  void TearDown() override {
    frame.reset();
    app->m_pMainFrame = nullptr;
    app.reset();
    win::shutdown_gui_thread();
    win::set_gui_clock({});
    win::set_monitors({});
    win::set_composition_enabled(true);
    win::set_session_directory(saved_session);
    mfc::set_command_line_arguments({});
    win::registry::set_store_dir(std::nullopt);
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

  // A browser filed under name, as a page the program opened.
  CefRefPtr<cef_fake::fake_browser> open_browser(const std::string& name) {
    EXPECT_TRUE(web->create_browser(nullptr, "http://127.0.0.1:9980/" + name + ".html",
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
    return log_as_written();
  }
  // The log files as they are, without flushing them first.
  std::string log_as_written() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("a/b/log"))) {
      std::ifstream file(entry.path());
      text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
  }
  bool logged(const std::string& part) { return log_text().find(part) != std::string::npos; }

  test_support::temp_app_dir dir;
  test_support::fake_startup_system system;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::unique_ptr<CpclientApp> app;
  app_core_t* core = nullptr;
  zorvik::cef::web_t* web = nullptr;
  std::unique_ptr<CMainFrame> frame;
  HWND window = nullptr;
  int own_ends = 0;
  int other_copy_ends = 0;

 private:
  std::string saved_session;
};

// Screen rectangles as the monitor list takes them.
inline win::monitor_record monitor(RECT screen, RECT work, bool primary = false) { return {screen, work, primary}; }

}  // namespace olvane_testing

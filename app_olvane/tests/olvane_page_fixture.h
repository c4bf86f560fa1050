#pragma once
// The customer program's application object and main window on the fake engine and a headless
// GUI thread, with the page "main" open and able to call native functions; the main window's
// program messages are recorded instead of handled.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_olvane/main_frame.h"
#include "app_olvane/olvane_app.h"
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/resources.h"
#include "cpp_lib/framework/cef/browser_counters.h"
#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "platform/cef/fake/cef_fake.h"
#include "platform/win/core/power.h"
#include "platform/win/core/registry.h"
#include "platform/win/window.h"
#include "tests/support/fake_page.h"
#include "tests/support/fake_startup_system.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/log_files.h"
#include "tests/support/scoped_env.h"

namespace olvane_testing {

inline const std::string page_origin = "http://127.0.0.1:9980";

class olvane_page_test : public test_support::gui_thread_test {
 protected:
  // The executable's folder two levels below the shared "config".
  void SetUp() override {
    gui_thread_test::SetUp();
    win::set_power_command_runner([this](const std::vector<std::string>& argv) {
      power_commands.push_back(argv);
      return true;
    });
    folder.write_file("a/b/config/config.ini", "[log]\nlevel=" + log_level() + "\n" + extra_config_ini());
    sys_util::set_app_dir_for_testing(utf8_to_wstring(app_dir().string() + "/"));
    win::registry::set_store_dir(folder.file("registry"));
    zorvik::testing::prepend_to_path(folder.file("bin"));
    cef_fake::reset();
    // The engine numbers browsers from 1 again; so does the shell's prediction.
    zorvik::cef::created_browser_count = 0;
    zorvik::cef::print_browser_count = 0;
    add_olvane_resources();
    app = std::make_unique<CpclientApp>(app_core_t::ports_t{test_support::held_port(AF_INET, 0).port()},
                                        system.seams());
    ASSERT_TRUE(app->m_pWeb->initialize(nullptr));
    app->m_pWeb->set_trusted_origins({page_origin});
    frame = std::make_unique<CMainFrame>(*app);
    frame->end_own_process = [] {};
    frame->end_other_copies = [] {};
    ASSERT_TRUE(frame->Create(IDD_MAIN_FRAME, nullptr));
    app->m_pMainFrame = frame.get();
    record_program_messages();
    app->register_js_api();
    page.emplace(*app->m_pWeb, "main", page_origin + "/html/index.html", page_origin);
    new_app_lines();
  }
  void TearDown() override {
    page.reset();
    if (frame) win::subclass_window(frame->GetSafeHwnd(), original_procedure);
    app->m_pMainFrame = nullptr;
    frame.reset();
    app.reset();
    cef_fake::reset();
    win::registry::set_store_dir(std::nullopt);
    win::set_power_command_runner(nullptr);
    sys_util::set_app_dir_for_testing(L"");
    gui_thread_test::TearDown();
  }
  // config/config.ini's [log] level and further lines, read when the application core is made.
  virtual std::string log_level() { return "1"; }
  virtual std::string extra_config_ini() { return {}; }

  // The tray status and quit messages reach the test, not the main window.
  void record_program_messages() {
    original_procedure = win::subclass_window(
        frame->GetSafeHwnd(), [this](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
          if (message == WM_TRAY_STATUS || message == WM_QUIT_MAIN_PROCESS || message == WM_PAGE_LOADED) {
            program_messages.emplace_back(message, wparam);
            return 0;
          }
          return original_procedure(window, message, wparam, lparam);
        });
  }

  std::string page_calls(const std::string& name, const std::string& params) { return page->calls(name, params); }
  static std::string answered(const std::string& answer) { return test_support::fake_page::answered(answer); }
  std::vector<std::string> scripts_run() { return page->scripts_run(); }
  std::vector<std::string> log_lines(const std::string& channel) const {
    return test_support::log_file_lines(app_dir(), channel);
  }
  // The application log's lines written since the last call.
  std::vector<std::string> new_app_lines() { return app_log.new_lines(); }

  zorvik::base_api_t& api() { return app->m_pAppCore->api(); }
  std::filesystem::path app_dir() const { return folder.file("a/b"); }

  static inline const std::string no_callback = test_support::fake_page::no_callback;
  zorvik::testing::path_guard_t path_guard;
  test_support::scoped_env home{"HOME", folder.file("home").string()};
  test_support::fake_startup_system system;
  std::unique_ptr<CpclientApp> app;
  std::unique_ptr<CMainFrame> frame;
  win::window_procedure original_procedure;
  std::optional<test_support::fake_page> page;
  test_support::log_follower app_log{app_dir(), "app_olvane"};
  std::vector<std::vector<std::string>> power_commands;
  std::vector<std::pair<UINT, WPARAM>> program_messages;
};

}  // namespace olvane_testing

#pragma once
// The console's application object: start-up and shutdown, the page-load callbacks, the
// page-call table and the pushes into pages.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_cashier/app_core.h"
#include "app_shared/startup_checks.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/page_api/cashier/init_push.h"
#include "platform/mfc/app.h"

class CMainFrame;

class CpclientApp : public CWinApp {
public:
  CpclientApp();
  CpclientApp(app_core_t::ports_t ports, startup_system_t system);
  ~CpclientApp() override;
  CpclientApp(const CpclientApp&) = delete;
  CpclientApp& operator=(const CpclientApp&) = delete;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // Files every page-callable function with the shell object.
  void register_js_api();

  // Page-load callbacks, handed to the shell object.
  void load_complete_handler(const std::string& url);
  bool load_before_handler(const std::string& url);
  void load_error_handler(int code, const std::string& name, const std::string& text, const std::string& url);
  // Opens a page in the main window; the page host opens the main page through it.
  void on_create_page(const std::string& name, const std::string& url, const int& width, const int& height);

  // Start-up values into the page "main"; stores the view mode.
  void push_web_init_info();
  // Calls `function` with `text` as its one string argument in the browser filed under `name`.
  bool run_js_function(const std::string& name, const std::string& function, const std::string& text);

  // The browser name of the current main page, as bind_main_web set it last.
  std::string m_strMainWebName() const;
  // The current view mode ("0", "1", "2"; empty until the main page's first load).
  zorvik::view_mode_t& m_strViewMode();
  // Start-up ended because a quit was asked for while it ran: a normal end of the program.
  bool ended_start_up_on_quit() const { return ended_start_up_on_quit_; }

  HANDLE m_hInstanceMutex = nullptr;
  CMainFrame* m_pMainFrame = nullptr;
  app_core_t* m_pAppCore = nullptr;
  zorvik::cef::web_t* m_pWeb = nullptr;

private:
  // The core's hooks into the shell, the main window and the page API.
  void wire_core();
  // Start-up steps; false ends start-up.
  bool quit_during_start_up();
  bool take_single_instance();
  // Brings the running instance's main page to the front.
  void wake_running_instance();
  void trust_page_origins();
  void create_main_frame();
  // The program's path as the first command-line argument gives it.
  std::wstring program_path() const;

  startup_system_t system_;
  zorvik::view_mode_t view_mode_;
  bool ended_start_up_on_quit_ = false;
};

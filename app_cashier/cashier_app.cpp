/*
 * Implements the MFC application object that owns the core and the browser shell. The constructor
 * creates both and wires callbacks between them. InitInstance runs start-up as a chain of steps,
 * any of which can end it. ExitInstance tears things down in a fixed order. quit_during_start_up
 * is re-checked between steps, so a session end asked for mid start-up stops it early and is
 * recorded in ended_start_up_on_quit_. Hooks handed to the core test m_pMainFrame for null because
 * they can fire before create_main_frame.
 */
#include "app_cashier/cashier_app.h"

#include <cstdlib>

#include "app_cashier/js_api.h"
#include "app_cashier/main_frame.h"
#include "app_shared/web_dialog_base.h"
#include "app_cashier/resources.h"
#include "app_shared/single_instance.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/cef/ui_int.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/page_push.h"
#include "platform/cef/cef_app.h"
#include "platform/win/core/handles.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/last_error.h"
#include "platform/win/messages.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/session_end.h"

CpclientApp::CpclientApp() : CpclientApp(app_core_t::ports_t{}, startup_system_t::real()) {}

// The core is created before the shell because on_ui_init captures a copy of the core's log
// callback. The shell's first callback ignores its url.
CpclientApp::CpclientApp(app_core_t::ports_t ports, startup_system_t system) : system_(std::move(system)) {
  m_pAppCore = new app_core_t(ports);
  m_pWeb = new zorvik::cef::web_t(
      [](const std::string&) {}, [this](const std::string& url) { load_complete_handler(url); },
      [this](const std::string& url) { return load_before_handler(url); },
      [this](int code, const std::string& name, const std::string& text, const std::string& url) {
        load_error_handler(code, name, text, url);
      });
  m_pWeb->handler()->on_ui_init = [web = m_pWeb, log = m_pAppCore->log()](HWND window, const std::string& name,
                                                                          const std::string& request) {
    return zorvik::cef::ui_int(*web, window, name, request, log);
  };
  // This is only the initial F5 flag; the core's 5 s task keeps it current through the handler set
  // in wire_core.
  m_pWeb->handler()->f5_enabled = f5_enabled_in_config();
  wire_core();
  CefWebDlgBase::set_shell(m_pWeb, m_pAppCore->log());
}

// The dialog base is detached from the shell before m_pWeb is deleted, so it never holds the freed
// pointer.
CpclientApp::~CpclientApp() {
  win::forget_session_end();
  CefWebDlgBase::set_shell(nullptr, {});
  delete m_pWeb;
  delete m_pAppCore;
}

void CpclientApp::wire_core() {
  // handler() can yield a null reference, so the flag is set only when a handler exists.
  m_pAppCore->set_f5_enabled_handler([this](bool enabled) {
    if (CefRefPtr<zorvik::cef::event_handler_t> handler = m_pWeb->handler()) handler->f5_enabled = enabled;
  });
  m_pAppCore->set_quit_main_process([this] {
    if (m_pMainFrame) m_pMainFrame->quit_main_process();
  });
  m_pAppCore->api().set_to_browser([this](const std::string& envelope) {
    if (m_pMainFrame) m_pMainFrame->to_browser(envelope);
  });
}

BOOL CpclientApp::InitInstance() {
  // A quit from now on ends start-up's waits and the calls to outside servers, and start-up goes
  // no further.
  win::catch_session_end([this] { m_pAppCore->quit_calls().request(); });
  if (quit_during_start_up()) return FALSE;
  // CefExecuteProcess returns a value of 0 or more when this process is a CEF sub-process. That
  // process exits at once with the returned code through _Exit, skipping static destructors and
  // atexit handlers.
  const int sub_process_status = CefExecuteProcess(CefMainArgs(m_hInstance), m_pWeb->app().get(), nullptr);
  if (sub_process_status >= 0) std::_Exit(sub_process_status);
  if (!configuration_read([this] { m_pAppCore->read_server_config(); }, zorvik::console_title)) return FALSE;
  const bool network_up = network_ready(m_pAppCore->log(), system_, zorvik::console_title);
  if (quit_during_start_up() || !network_up) return FALSE;
  const bool user_ready = process_user_ready(m_pAppCore->log(), program_path(), system_.user_check);
  if (quit_during_start_up() || !user_ready) return FALSE;
  m_pAppCore->api().set_exe_name(own_exe_name(m_pAppCore->log(), program_path()));
  // A second instance wakes the first one and ends its own start-up here, holding no mutex.
  if (!take_single_instance()) return FALSE;
  // The listening result is ignored. The call must come before trust_page_origins and
  // page_host().start, which both read local_port, and local_port is empty until this sets it.
  m_pAppCore->start_local_services();
  trust_page_origins();
  if (quit_during_start_up() || !start_engine(*m_pWeb, m_hInstance, m_pAppCore->log())) return FALSE;
  CWinApp::InitInstance();
  register_js_api();
  // The main frame must exist before the page host starts, because on_create_page dereferences
  // m_pMainFrame without a check.
  create_main_frame();
  m_pAppCore->page_host().start(
      [this](const std::string& name, const std::string& url, const int& width, const int& height) {
        on_create_page(name, url, width, height);
      },
      m_pAppCore->local_port());
  // The main window has the quit's WM_ENDSESSION: the message loop ends the program in order.
  if (quit_during_start_up()) return TRUE;
  // The pool starts last and only when no quit came in, so periodic tasks never run during a
  // start-up that was cut short.
  m_pAppCore->tasks().start();
  return TRUE;
}

// Order matters here. Outside calls are cancelled first, then the pool stops so no task uses the
// services being torn down. The shell releases its state before CefShutdown, and the local
// services stop after CEF. The instance mutex is closed last so that a new instance can take it.
int CpclientApp::ExitInstance() {
  // A further signal is this quit's: it is noted and the quit goes on.
  win::post_session_end_to(nullptr);
  m_pAppCore->quit_calls().request();
  m_pAppCore->tasks().stop();
  invoice_manager_t::instance()->stop();
  m_pWeb->release_state();
  CefShutdown();
  m_pAppCore->stop_local_services();
  win::set_display_lost_handler({});
  if (m_hInstanceMutex) {
    CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
  }
  return CWinApp::ExitInstance();
}

bool CpclientApp::quit_during_start_up() {
  // Each call overwrites the flag, so the last check made decides what ended_start_up_on_quit
  // reports.
  ended_start_up_on_quit_ = start_up_quit(m_pAppCore->log());
  return ended_start_up_on_quit_;
}

bool CpclientApp::take_single_instance() {
  const auto mutex = take_instance_mutex(m_pAppCore->log(), m_pAppCore->page_host().app_name);
  if (!mutex) {
    wake_running_instance();
    return false;
  }
  m_hInstanceMutex = *mutex;
  return true;
}

// The running instance's main window handle stands in the first four bytes of its mapping.
void CpclientApp::wake_running_instance() {
  // If no running window is found, nothing is sent and nothing is logged. RegisterWindowMessageW
  // returns the same id in every process for the same name, so the other instance recognises the
  // message.
  const auto window = window_in_mapping(cp936_to_wstring(m_pAppCore->page_host().app_name));
  if (!window) return;
  SendMessageW(*window, RegisterWindowMessageW(zorvik::notify_exists_message_name), 0, 0);
  logger::log_format(m_pAppCore->log(), logger::level_t::warning, "main process already exist");
}

void CpclientApp::trust_page_origins() {
  m_pWeb->set_trusted_origins(
      trusted_page_origins(m_pAppCore->local_port(), m_pAppCore->server_ip(), m_pAppCore->http_port()));
}

void CpclientApp::create_main_frame() {
  add_cashier_resources();
  m_pMainFrame = new CMainFrame(*this);
  m_pMainFrame->Create(IDD_MAIN_FRAME, nullptr);
  m_pMainWnd = m_pMainFrame;
  m_pAppCore->set_main_window(m_pMainFrame->GetSafeHwnd());
}

void CpclientApp::push_web_init_info() {
  RECT work_area{};
  // SPI_GETWORKAREA reports the primary display's work area, minus the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work_area, 0);
  const zorvik::web_init_info_t info{
      .local_port = m_pAppCore->local_port(),
      .partner_channel = m_pAppCore->partner_channel(),
      .server_ip = m_pAppCore->server_ip(),
      .http_port = m_pAppCore->http_port(),
      .api_port = m_pAppCore->api_port(),
      .bar_id = m_pAppCore->bar_id(),
      .bar_name = m_pAppCore->bar_name(),
      .work_area_width = work_area.right - work_area.left,
      .work_area_height = work_area.bottom - work_area.top,
  };
  zorvik::push_web_init_info(*m_pWeb, m_pAppCore->log(), info, view_mode_);
}

bool CpclientApp::run_js_function(const std::string& name, const std::string& function, const std::string& text) {
  return zorvik::run_js_function(*m_pWeb, name, function, text);
}

std::string CpclientApp::m_strMainWebName() const { return m_pAppCore->api().main_web_name(); }

zorvik::view_mode_t& CpclientApp::m_strViewMode() { return view_mode_; }

// An empty argument list yields an empty path.
std::wstring CpclientApp::program_path() const {
  const auto& arguments = mfc::command_line_arguments();
  return arguments.empty() ? std::wstring() : arguments.front();
}

void CpclientApp::register_js_api() { zorvik::register_page_table(*m_pWeb, m_pAppCore->log(), cashier_page_table(*this)); }

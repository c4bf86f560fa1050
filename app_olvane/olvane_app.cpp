/*
 * Runs the customer program's application object from construction to exit. The constructor builds
 * the app core, the ad image server and the web shell, and wires the shell's load callbacks and
 * the ad-material sinks back into this object. InitInstance runs the start-up steps in a fixed
 * order; after each step that can wait, it checks whether a quit was asked for and stops there.
 * ExitInstance cancels outside calls, stops the task worker and shuts the engine down before the
 * instance mutex is released. The file-local functions at the end let the sound recorder reach
 * whichever application object AfxGetApp returns when it needs one.
 */
#include "app_olvane/olvane_app.h"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include <json/json.h>

#include "app_olvane/ad_image_server.h"
#include "app_olvane/constants.h"
#include "app_olvane/js_api.h"
#include "app_olvane/launch_report.h"
#include "app_olvane/login_result.h"
#include "app_olvane/main_frame.h"
#include "app_olvane/page_api/base_api.h"
#include "app_olvane/page_api/ad_materials.h"
#include "app_olvane/page_api/service_shortcut.h"
#include "app_olvane/page_api/system_utils.h"
#include "app_olvane/resources.h"
#include "app_olvane/soundrecord.h"
#include "app_olvane/user_block.h"
#include "app_shared/single_instance.h"
#include "app_shared/web_dialog_base.h"
#include "cpp_lib/framework/cef/event_handler.h"
#include "cpp_lib/framework/clock.h"
#include "cpp_lib/framework/constants.h"
#include "cpp_lib/page_api/common/api_reply.h"
#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/cef/cef_app.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/handles.h"
#include "platform/win/messages.h"
#include "platform/win/core/named_objects.h"
#include "platform/win/session_end.h"
#include "platform/win/window.h"
#include "platform/win/core/signal_stack.h"

namespace {

using namespace std::chrono_literals;

// How long a login result waits before it is posted to the main frame.
constexpr auto login_notify_delay = 500ms;
// While the main page has not finished loading, the command replay task runs again after this
// interval.
constexpr auto command_replay_recheck = 100ms;

// RegisterWindowMessageW returns the same number for the same name in every process, so the second
// copy and the running copy agree on the message.
UINT short_cut_param_message() { return RegisterWindowMessageW(olvane::short_cut_param_message); }

}  // namespace

CpclientApp::CpclientApp() : CpclientApp(app_core_t::ports_t{}, startup_system_t::real()) {}

// The app core comes first because the ad image server, the sinks and the shell all take its log,
// its tasks or its API.
CpclientApp::CpclientApp(app_core_t::ports_t ports, startup_system_t system) : system_(std::move(system)) {
  m_pAppCore = new app_core_t(ports);
  ad_image_server = std::make_unique<ad_image_server_t>(m_pAppCore->log(), &m_pAppCore->tasks());
  // Reports go to the page "main" through AppCallback; a server start replaces the running ad
  // image server.
  m_pAppCore->api().set_ad_material_sinks(
      [this](const std::string& report) { run_js_function("main", "AppCallback", report); },
      [this](int port, const std::string& material) { start_ad_image_server(port, material); });
  // The callbacks are, in order: one that is ignored, load complete, load before (its result
  // decides whether the load goes on) and load error.
  m_pWeb = new zorvik::cef::web_t(
      [](const std::string&) {}, [this](const std::string& url) { load_complete_handler(url); },
      [this](const std::string& url) { return load_before_handler(url); },
      [this](int code, const std::string& name, const std::string& text, const std::string& url) {
        load_error_handler(code, name, text, url);
      });
  m_pWeb->handler()->f5_enabled = f5_enabled_in_config();
  // Later F5 changes reach the shell's handler only while it has one.
  m_pAppCore->set_f5_enabled_handler([this](bool enabled) {
    if (CefRefPtr<zorvik::cef::event_handler_t> handler = m_pWeb->handler()) handler->f5_enabled = enabled;
  });
  // Dialogs share this shell and log; the destructor clears them before the shell is deleted.
  CefWebDlgBase::set_shell(m_pWeb, m_pAppCore->log());
}

// The user block goes with the application object, at the end of the process.
CpclientApp::~CpclientApp() {
  // Nothing tells this object of a signal once it is gone.
  win::forget_session_end();
  // The recorder thread runs this object's code, so it is joined before any member is destroyed.
  stop_recorder_thread();
  // No download may start a server once it is gone.
  m_pAppCore->api().close_ad_materials();
  ad_image_server.reset();
  if (user_block_) CloseHandle(user_block_);
  // The shell is detached from the dialogs before it is deleted, and the app core is deleted last.
  CefWebDlgBase::set_shell(nullptr, {});
  delete m_pWeb;
  delete m_pAppCore;
}

BOOL CpclientApp::InitInstance() {
  // First: the log files' periodic flush must run while start-up waits.
  m_pAppCore->tasks().start();
  // A quit from now on ends start-up's waits and calls, and start-up goes no further.
  win::catch_session_end([this] { quit_calls_.request(); });
  // This waits only when the command line is exactly "restart" after the program path; the sleep
  // goes through system_ so it can be replaced.
  if (arguments_are({L"restart"})) system_.sleep(5s);
  if (quit_during_start_up()) return FALSE;
  // CEF returns a value of zero or more in a sub-process; _Exit then ends that process without
  // running static destructors or atexit handlers.
  const int sub_process_status = CefExecuteProcess(CefMainArgs(m_hInstance), m_pWeb->app().get(), nullptr);
  if (sub_process_status >= 0) std::_Exit(sub_process_status);
  if (!configuration_read([this] { m_pAppCore->read_config(); }, olvane::message_caption)) return FALSE;
  const bool network_up = network_ready(m_pAppCore->log(), system_, olvane::message_caption);
  if (quit_during_start_up() || !network_up) return FALSE;
  const bool user_ready = process_user_ready(m_pAppCore->log(), program_path(), system_.user_check);
  if (quit_during_start_up() || !user_ready) return FALSE;
  m_pAppCore->api().set_exe_name(own_exe_name(m_pAppCore->log(), program_path()));
  if (!take_single_instance()) return FALSE;
  // A missing user block is logged, but start-up continues and the null handle is passed on.
  user_block_ = create_user_block();
  if (!user_block_) {
    logger::log_format(m_pAppCore->log(), logger::level_t::error, "user block ZorvikUser not created [error=%u]",
                       static_cast<unsigned>(GetLastError()));
  }
  m_pAppCore->api().set_user_block(user_block_);
  m_pAppCore->start_local_services();
  // The trusted origins are built from ports and the server IP, so this follows the local
  // services' start.
  m_pWeb->set_trusted_origins(
      trusted_page_origins(m_pAppCore->local_port(), m_pAppCore->server_ip(), m_pAppCore->http_port()));
  if (quit_during_start_up() || !start_engine(*m_pWeb, m_hInstance, m_pAppCore->log())) return FALSE;
  CWinApp::InitInstance();
  register_js_api();
  create_main_frame();
  m_pAppCore->page_host().start(
      [this](const std::string& name, const std::string& url, const int& width, const int& height) {
        open_main_page(name, url, width, height);
      },
      m_pAppCore->local_port());
  // The main window has the quit's WM_ENDSESSION: the message loop ends the program in order.
  if (quit_during_start_up()) return TRUE;
  m_pAppCore->api().set_main_web_name(olvane::main_page);
  schedule_desktop_shortcut();
  schedule_command_replay();
  report_launch_event();
  start_recorder_thread();
  return TRUE;
}

bool CpclientApp::quit_during_start_up() {
  // The flag always reflects the latest check, so ended_start_up_on_quit reports the check that
  // ended start-up.
  ended_start_up_on_quit_ = start_up_quit(m_pAppCore->log());
  return ended_start_up_on_quit_;
}

int CpclientApp::ExitInstance() {
  // A further signal is this quit's: it is noted and the quit goes on.
  win::post_session_end_to(nullptr);
  // The request cancels outside calls in progress so that stopping the tasks does not wait for
  // them.
  quit_calls_.request();
  // Downloads end before anything they use is destroyed, the process's statics among them.
  m_pAppCore->api().close_ad_materials();
  m_pAppCore->tasks().stop();
  m_pWeb->release_state();
  CefShutdown();
  m_pAppCore->stop_local_services();
  win::set_display_lost_handler({});
  // Closing the mutex lets a later copy of the program take it.
  if (instance_mutex_) {
    CloseHandle(instance_mutex_);
    instance_mutex_ = nullptr;
  }
  return CWinApp::ExitInstance();
}

// The recorder reads the running application when it is made: made here, by this one, and never
// by the thread while another application object comes and goes.
void CpclientApp::start_recorder_thread() {
  sound_recorder_t::instance();
  // A manual-reset event that starts unset; stop_recorder_thread sets it.
  recorder_exit_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // If no thread can be made, the event is closed again, and stop_recorder_thread then has nothing
  // to join.
  try {
    recorder_thread_ = std::make_shared<std::thread>(win::with_signal_stack([this] { recorder_worker(); }));
  } catch (const std::system_error& error) {
    logger::log_format(m_pAppCore->log(), logger::level_t::error, "sound recorder not started: no thread (%s)",
                       error.what());
    CloseHandle(recorder_exit_event_);
    recorder_exit_event_ = nullptr;
  }
}

// A recording in progress finishes first.
void CpclientApp::stop_recorder_thread() {
  if (recorder_exit_event_) SetEvent(recorder_exit_event_);
  // The join happens only when both the event and the thread exist.
  if (recorder_exit_event_ && recorder_thread_) {
    recorder_thread_->join();
    recorder_thread_.reset();
    CloseHandle(recorder_exit_event_);
    recorder_exit_event_ = nullptr;
  }
}

// A login result page never loads: its code reaches the pages half a second later.
bool CpclientApp::load_before_handler(const std::string& url) {
  // The page host sees every URL before the login check does.
  m_pAppCore->page_host().load_before(url);
  const std::optional<login_result_t> login = login_result_of(url, configured_login_hosts());
  // A URL that is not a login result loads normally.
  if (!login) return true;
  // The login result is copied into the closure; if the main frame is gone by the time it runs,
  // nothing happens.
  win::post_to_gui_thread_after(login_notify_delay, [this, login = *login] {
    if (m_pMainFrame) m_pMainFrame->notify_auth(login.type, login.code);
  });
  // False cancels the load of the login result page.
  return false;
}

void CpclientApp::load_error_handler(int code, const std::string& name, const std::string& text,
                                     const std::string& url) {
  m_pAppCore->page_host().load_failed(code, name, text, url, *m_pWeb,
                                      [this](const std::string& page, const std::string& link) {
                                        // The game link opens through the main frame; with no
                                        // frame, the answer is false.
                                        return m_pMainFrame && m_pMainFrame->open_game_link(page, link);
                                      });
}


bool CpclientApp::arguments_are(std::initializer_list<std::wstring> expected) const {
  const auto& arguments = mfc::command_line_arguments();
  // arguments[0] is the program path. For example, "app.exe restart" gives size 2, which equals 1
  // + 1, and then "restart" is compared.
  return arguments.size() == expected.size() + 1 && std::equal(expected.begin(), expected.end(), arguments.begin() + 1);
}

int CpclientApp::command_service_number() const {
  const auto& arguments = mfc::command_line_arguments();
  // For example, "app.exe command key" gives number_for_key("key"); any arguments after the key
  // are ignored.
  if (arguments.size() < 3 || arguments[1] != L"command") return 0;
  return m_pAppCore->services().number_for_key(arguments[2]);
}

bool CpclientApp::has_command() const {
  const auto& arguments = mfc::command_line_arguments();
  return arguments.size() >= 3 && arguments[1] == L"command";
}

bool CpclientApp::take_single_instance() {
  // The mutex is named after the page host's app name; getting none means another copy holds it.
  const auto mutex = take_instance_mutex(m_pAppCore->log(), m_pAppCore->page_host().app_name);
  if (!mutex) {
    hand_over_to_running_instance();
    return false;
  }
  instance_mutex_ = *mutex;
  return true;
}

// The running copy's main window gets the service number (100: none asked), and its main
// page window is shown.
void CpclientApp::hand_over_to_running_instance() {
  const auto frame = window_in_mapping(olvane::main_frame_mapping);
  if (!frame) return;
  if (IsWindow(*frame)) {
    // 0 means an unknown key, and then no message is sent; SendMessageW waits until the running
    // copy has handled it.
    const int number = has_command() ? command_service_number() : olvane::no_service_number;
    if (number != 0) SendMessageW(*frame, short_cut_param_message(), static_cast<WPARAM>(number), 0);
  }
  // The mapping's name is the app name converted from code page 936.
  const auto main_page = window_in_mapping(cp936_to_wstring(m_pAppCore->page_host().app_name));
  if (!main_page) return;
  ShowWindow(*main_page, SW_SHOWNORMAL);
  logger::log_format(m_pAppCore->log(), logger::level_t::warning, "main process already exist");
}

void CpclientApp::create_main_frame() {
  add_olvane_resources();
  // Resources are added before the dialog is created from IDD_MAIN_FRAME.
  m_pMainFrame = new CMainFrame(*this);
  m_pMainFrame->Create(IDD_MAIN_FRAME, nullptr);
  // As MFC's main window, the frame ends the message loop when it is destroyed.
  m_pMainWnd = m_pMainFrame;
  m_pAppCore->api().set_main_window(m_pMainFrame->GetSafeHwnd());
  win::post_session_end_to(m_pMainFrame->GetSafeHwnd());
}

void CpclientApp::open_main_page(const std::string& name, const std::string& url, int width, int height) {
  // An empty URL or "blank" keeps the main page URL the frame already has.
  if (!url.empty() && url != "blank") m_pMainFrame->set_main_page_url(url);
  m_pMainFrame->load_main_page(name, name, width, height);
}

void CpclientApp::schedule_desktop_shortcut() {
  const std::string& shortcut_name = m_pAppCore->page_host().shortcut_name;
  // No shortcut is made when the page host gives no name or the core disables shortcuts.
  if (shortcut_name.empty() || m_pAppCore->shortcut_disabled()) return;
  Json::Value link;
  link["lnk_file_dir"] = wstring_to_utf8(sys_util::make_desktop_path(m_pAppCore->log()));
  link["lnk_file_name"] = shortcut_name + ".desktop";
  const std::string app_dir = wstring_to_utf8(sys_util::get_app_dir());
  link["exc_file_path"] = app_dir + wstring_to_utf8(m_pAppCore->api().exe_name());
  link["exc_file_dir"] = app_dir;
  link["lnk_desc"] = shortcut_name;
  const std::string params = zorvik::write_compact_json(link);
  // The JSON is captured by value and used once, 2 s later, on the task worker.
  m_pAppCore->tasks().add_once_task(2s, [this, params] { m_pAppCore->api().create_desk_shortcut(params); });
}

void CpclientApp::schedule_command_replay() {
  const int number = command_service_number();
  if (number == 0) return;
  const HWND frame = m_pMainFrame->GetSafeHwnd();
  // The task first runs 5 s from now. Until the load-complete handler sets main_page_loaded_, it
  // asks to run again 100 ms later; the zero duration returned after the send ends it.
  m_pAppCore->tasks().add_timing_task(
      task::clock::system_now() + 5s, [this, frame, number]() -> std::chrono::system_clock::duration {
        if (!main_page_loaded_) return command_replay_recheck;
        SendMessageW(frame, short_cut_param_message(), static_cast<WPARAM>(number), 0);
        return {};
      });
}

// These values are locked because the task worker reads them while the GUI thread sets them.
std::string CpclientApp::local_ip() const { return local_ip_.get(); }
void CpclientApp::set_local_ip(std::string ip) { local_ip_.set(std::move(ip)); }
std::string CpclientApp::computer_name() const { return computer_name_.get(); }
void CpclientApp::set_computer_name(std::string name) { computer_name_.set(std::move(name)); }

HANDLE CpclientApp::user_block() const { return user_block_; }

std::wstring CpclientApp::program_path() const {
  const auto& arguments = mfc::command_line_arguments();
  // With no arguments, the path is empty.
  return arguments.empty() ? std::wstring() : arguments.front();
}

void CpclientApp::register_js_api() {
  zorvik::register_page_table(*m_pWeb, m_pAppCore->log(), olvane_page_table(*this));
}

namespace {

CpclientApp* running_app() { return static_cast<CpclientApp*>(AfxGetApp()); }

// The log of the application object alive at the time of the line.
void application_log(logger::level_t level, const std::string& text) {
  // Lines logged while no application object exists are dropped.
  if (CpclientApp* app = running_app()) app->m_pAppCore->log()(level, text);
}

std::string application_server_ip() {
  CpclientApp* app = running_app();
  return app != nullptr ? app->m_pAppCore->server_ip() : std::string();
}

zorvik::outbound::stop_t* application_quit_calls() {
  CpclientApp* app = running_app();
  return app != nullptr ? &app->quit_calls() : nullptr;
}

}  // namespace

sound_recorder_t& sound_recorder_t::instance() {
  // The server IP is read when the factory runs, while the log and the quit calls are looked up
  // through functions each time they are used.
  return make_instance(
      [] { return process_environment(application_log, application_server_ip(), application_quit_calls); });
}

void CpclientApp::recorder_worker() { run_recorder_worker(recorder_exit_event_, &sound_recorder_t::instance); }

void CpclientApp::start_ad_image_server(int port, const std::string& material) {
  ad_image_server->start(port, zorvik::materials_folder(), material);
}

// On the task worker: a slow cloud service holds no window; the quit cancels the call before it
// joins the worker.
void CpclientApp::report_launch_event() {
  // The task runs once, as soon as the worker takes it. It is given quit_calls_, so ExitInstance's
  // request cancels a report still in progress.
  m_pAppCore->tasks().add_once_task(0s, [this] {
    zorvik::launch_identity_t identity = zorvik::read_launch_identity();
    identity.mac = sys_util::get_mac_address();
    identity.version = wstring_to_utf8(sys_util::get_app_version());
    zorvik::send_launch_report(m_pAppCore->log(), zorvik::read_cloud_settings(), identity,
                               static_cast<std::uint64_t>(std::time(nullptr)), &quit_calls_);
  });
}

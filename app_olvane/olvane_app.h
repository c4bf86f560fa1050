#pragma once
// The customer program's application object: start-up and shutdown, the second-start
// hand-over, the page-load callbacks, the page-call table and the pushes into pages.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_olvane/app_core.h"
#include "app_shared/startup_checks.h"
#include "cpp_lib/framework/cef/web.h"
#include "cpp_lib/framework/locked_containers.h"
#include "cpp_lib/framework/outbound_http.h"
#include "platform/mfc/app.h"

class CMainFrame;
class ad_image_server_t;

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

  // Start-up values into the page "main", then `then`: on the GUI thread once the café server's
  // name for the PC is in (asked beside the GUI thread, on the task worker). Loads that end while
  // the server is asked wait for one more query, and are pushed once with its answer. GUI thread.
  void push_web_init_info(std::function<void()> then = {});
  // Asks the café server for the name pages show for this computer; the quit stops the call.
  std::optional<std::string> get_chadapter_info();
  // Calls `fun` of the browser `browser_name` with the items as one JSON object.
  bool push_data_to_web(const std::string& browser_name, const std::string& fun,
                        const std::map<std::string, std::string>& items);
  // Calls `fun` of the browser `browser_name` with `json` as its one argument.
  bool run_js_function(const std::string& browser_name, const std::string& fun, const std::string& json);
  // Reports this launch to the cloud service.
  void report_launch_event();
  // Serves the pictures of the advertising material `material` on 127.0.0.1:`port`, in place
  // of the running image server.
  void start_ad_image_server(int port, const std::string& material);
  // The recorder thread's body: runs the voice recorder's recordings until shutdown.
  void recorder_worker();

  std::string local_ip() const;
  void set_local_ip(std::string ip);
  std::string computer_name() const;
  void set_computer_name(std::string name);

  // The user block "Local\ZorvikUser"; null when it could not be created.
  HANDLE user_block() const;
  // The program's path as the first command-line argument gives it.
  std::wstring program_path() const;
  // Cancels the calls made to outside servers (the display and adapter queries, the launch
  // report, the voice upload) once a quit was asked for.
  zorvik::outbound::stop_t& quit_calls() { return quit_calls_; }
  // Start-up ended because a quit was asked for while it ran: a normal end of the program.
  bool ended_start_up_on_quit() const { return ended_start_up_on_quit_; }

  CMainFrame* m_pMainFrame = nullptr;
  app_core_t* m_pAppCore = nullptr;
  zorvik::cef::web_t* m_pWeb = nullptr;
  std::unique_ptr<ad_image_server_t> ad_image_server;

private:
  // The command line after the program's path is exactly `expected`.
  bool arguments_are(std::initializer_list<std::wstring> expected) const;
  // "command <key>" given; the key's service number (0: unknown key or no command).
  bool has_command() const;
  int command_service_number() const;

  // Start-up steps; false ends start-up.
  bool quit_during_start_up();
  bool take_single_instance();
  void hand_over_to_running_instance();
  void create_main_frame();
  // Asks the café server for the loads waiting, then pushes and runs their `then`s.
  void ask_cafe_server_then_push();
  // The local-storage pushes with the café server's name for the PC, if it gave one, then `loads`.
  void push_for_loads(const std::vector<std::function<void()>>& loads, const std::optional<std::string>& host);
  // The local-storage items of the main page.
  void push_local_storage();
  // The page host's page-open callback.
  void open_main_page(const std::string& name, const std::string& url, int width, int height);
  void schedule_desktop_shortcut();
  // 5 s after the start, or at the main page's first load end when that comes later: the page
  // would not hear a request made while it is still loading.
  void schedule_command_replay();
  void start_recorder_thread();
  void stop_recorder_thread();

  startup_system_t system_;
  HANDLE user_block_ = nullptr;
  HANDLE instance_mutex_ = nullptr;
  HANDLE recorder_exit_event_ = nullptr;
  std::shared_ptr<std::thread> recorder_thread_;
  locked_value_t<std::string> local_ip_;
  locked_value_t<std::string> computer_name_;
  std::atomic<bool> main_page_loaded_{false};
  zorvik::outbound::stop_t quit_calls_;
  // The `then`s of main-page loads waiting for the next café server query (GUI thread).
  std::vector<std::function<void()>> loads_waiting_;
  bool asking_cafe_server_ = false;
  // Expires with the object: a closure posted to the GUI thread runs only while it lives.
  std::shared_ptr<void> alive_ = std::make_shared<char>();
  bool ended_start_up_on_quit_ = false;
};

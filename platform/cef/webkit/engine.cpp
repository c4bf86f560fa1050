// The real engine, UI side: browsers are WebKitWebViews on the GUI thread; their pages
// run in WebKit's web processes, where the render-side extension serves them.
#include "platform/cef/webkit/engine.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cef/cef_task.h"
#include "platform/cef/webkit/cef_webkit.h"
#include "platform/cef/webkit/downloads.h"
#include "platform/cef/webkit/launch_socket.h"
#include "platform/cef/webkit/offscreen.h"
#include "platform/cef/webkit/placement.h"
#include "platform/cef/webkit/view_signals.h"
#include "platform/cef/webkit/web_process_starts.h"
#include "platform/win/gui_thread.h"
#include "platform/win/core/open_files.h"
#include "platform/win/core/process.h"

namespace cef_webkit {
namespace {

constexpr char browser_key[] = "cef-browser";
constexpr char extension_file[] = "zorvik_render.so";
// Descriptors a new page may take at once: its web process's channels and shared memory (8 to 16
// beside an open page), with room for the network process the first page starts.
constexpr std::size_t new_page_descriptors = 64;
// Web processes the program may run at once: each holds 8 to 16 of its descriptors and a client
// of the display.
constexpr std::size_t max_web_processes = 100;

std::filesystem::path extension_directory(const CefSettings& settings) {
  if (!settings.resources_dir_path.empty()) return settings.resources_dir_path.ToString();
  std::error_code error;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "webext";
  if (!error && std::filesystem::exists(beside / extension_file)) return beside;
  return ZORVIK_WEBEXT_BUILD_DIR;
}

// The switches WebKit has an equivalent for. Web security is never turned off: an untrusted
// frame could then reach a trusted parent's bridge.
void apply_switches(const CefCommandLine& line, WebKitWebContext* context) {
  if (line.HasSwitch("no-proxy-server"))
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  const int scale = std::atoi(line.GetSwitchValue("--force-device-scale-factor").c_str());
  GdkDisplay* display = gdk_display_get_default();
  if (scale > 0 && display && GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_window_scale(display, scale);
}

// The languages pages see (navigator.language, Accept-Language): the locale first, then the
// accepted list (comma-separated), each once.
void apply_languages(const CefSettings& settings, WebKitWebContext* context) {
  std::vector<std::string> languages;
  const auto add = [&](std::string language) {
    language.erase(0, language.find_first_not_of(' '));
    language.erase(language.find_last_not_of(' ') + 1);
    if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(language);
  };
  add(settings.locale.ToString());
  std::istringstream accepted(settings.accept_language_list.ToString());
  for (std::string language; std::getline(accepted, language, ',');) add(language);
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// What every view allows: scripts open windows without a user gesture, so that the client's
// pop-up rule decides about each of them.
void apply_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (engine().inspector) webkit_settings_set_enable_developer_extras(settings, TRUE);
}

// The engine's web and network processes: children of this process that WebKit started
// (zombies too, until GLib reaps them).
std::vector<pid_t> engine_processes() {
  std::vector<pid_t> found;
  for (const auto& child : win::child_processes(static_cast<std::uint32_t>(getpid())))
    if (child.exe_file.starts_with("WebKit")) found.push_back(static_cast<pid_t>(child.id));
  return found;
}

// A live child of this process whose executable's name starts with `executable`, by a handle
// that stays with that process whatever becomes of its id; nullptr when there is none.
std::shared_ptr<win::process> open_child(pid_t id, std::string_view executable) {
  auto process = win::process::open(static_cast<std::uint32_t>(id));
  if (!process) return nullptr;
  const auto children = win::child_processes(static_cast<std::uint32_t>(getpid()));
  const bool checked = std::any_of(children.begin(), children.end(), [&](const win::process_entry& child) {
    return child.id == process->id() && child.exe_file.starts_with(executable);
  });
  // Still running after the check: the process checked is the handle's, not one that took its id.
  return checked && process->is_active() ? process : nullptr;
}

// Whether the process has this engine's extension loaded: a web process of its context, not
// the inspector's.
bool runs_extension(pid_t process) {
  std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with(std::string("/") + extension_file)) return true;
  return false;
}

// Ends an engine process at the quit. WebKit waits on the socket on which a process it is still
// starting sends its id for as long as the program runs, and stops the program when it closes
// unread: such a process is ended only with a copy of that socket held until this program exits.
// A process of which it cannot be told is left running. Any thread.
void end_at_quit(const win::process& process) {
  const launch_check launch = check_launch(process);
  if (launch.state == launch_state::not_known) {
    g_log(log_domain, G_LOG_LEVEL_WARNING, "engine process %u may still be starting: left running", process.id());
    return;
  }
  if (launch.state == launch_state::id_unsent) hold_until_exit(launch.socket);
  process.terminate();
}

// Ends what the engine runs, at once. Any thread.
void end_running_engine_processes() {
  for (const pid_t id : engine_processes())
    if (const auto process = open_child(id, "WebKit")) end_at_quit(*process);
}

// Ends the web processes a closed page reported that no open page reports, as soon as it closed.
// WebKit ends them itself only when it gets to it, seconds later on a busy PC while pages keep
// opening, and a page closed while its process started can leave one running for good, idle,
// with its connection and its X client. A process no closed page
// reported is WebKit's alone: it may be starting for an open page (a navigation to another
// site moves the page to a new process) that has not reported it yet. A page reports its process
// from the extension, long after the process sent WebKit its id: ending it holds nothing of it.
// GUI thread.
void end_web_processes_left_by(const std::vector<std::shared_ptr<win::process>>& closed) {
  for (const auto& process : closed) {
    if (!process->is_active() || reported_by_open_page(*process)) continue;
    g_log(log_domain, G_LOG_LEVEL_DEBUG, "web process %u of a closed page ended", process->id());
    process->terminate();
  }
}

// WebKit ends its processes, and GLib reaps them, from the main loop: runs it until none is
// left or `limit` passed. GUI thread.
bool run_until_engine_processes_end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (engine_processes().empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends what the engine left running: first on its own, then by force.
void end_engine_processes() {
  using namespace std::chrono_literals;
  if (!win::on_gui_thread() || run_until_engine_processes_end(5s)) return;
  end_running_engine_processes();
  run_until_engine_processes_end(2s);
}

// Whether the display takes another client now: a new web process connects to it, and one it
// refuses ends at its start.
bool display_takes_a_client() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return true;
  Display* probe = XOpenDisplay(gdk_display_get_name(display));
  if (!probe) return false;
  XCloseDisplay(probe);
  return true;
}

// Whether a new page may start, with a line saying why not: WebKit aborts the program when the
// page's web process cannot get its descriptors here, and the process needs a client of the
// display. GUI thread.
bool room_for_a_new_page() {
  if (const std::size_t free = win::free_descriptors(); free < new_page_descriptors) {
    g_log(log_domain, G_LOG_LEVEL_WARNING, "a new page refused: %zu descriptors free, %zu needed", free,
          new_page_descriptors);
    return false;
  }
  if (const std::size_t running = running_web_processes().size(); running >= max_web_processes) {
    g_log(log_domain, G_LOG_LEVEL_WARNING, "a new page refused: %zu web processes run, %zu at most", running,
          max_web_processes);
    return false;
  }
  if (!display_takes_a_client()) {
    g_log(log_domain, G_LOG_LEVEL_WARNING, "a new page refused: the display takes no more clients");
    return false;
  }
  return true;
}

// The context starts a web process: it is watched from its start.
void on_web_process_start(WebKitWebContext*, gpointer) { watch_new_web_processes(); }

}  // namespace

bool reported_by_open_page(const win::process& process) {
  for (const auto& browser : engine().browsers)
    for (const auto& reported : browser->web_processes())
      if (reported->id() == process.id() && reported->is_active()) return true;
  return false;
}

std::vector<std::shared_ptr<win::process>> running_web_processes() {
  std::vector<std::shared_ptr<win::process>> running;
  for (const pid_t id : engine_processes())
    if (auto process = win::process::open(static_cast<std::uint32_t>(id))) running.push_back(std::move(process));
  // Still this program's web processes after they were opened: the handles are of these, not of
  // processes that took the ids of ended ones.
  const auto children = win::child_processes(static_cast<std::uint32_t>(getpid()));
  std::erase_if(running, [&](const auto& process) {
    return !process->is_active() || std::none_of(children.begin(), children.end(), [&](const win::process_entry& child) {
      return child.id == process->id() && child.exe_file.starts_with("WebKitWebProcess");
    });
  });
  return running;
}

engine_state& engine() {
  static engine_state state;
  return state;
}

std::shared_ptr<win::process> open_web_process(pid_t id) {
  auto process = open_child(id, "WebKitWebProcess");
  return process && runs_extension(id) ? process : nullptr;
}

ui_browser* browser_of(WebKitWebView* view) {
  return view ? static_cast<ui_browser*>(g_object_get_data(G_OBJECT(view), browser_key)) : nullptr;
}

CefRefPtr<ui_browser> make_browser(WebKitWebView* view, const CefWindowInfo& window_info, const CefBrowserSettings& settings,
                                   CefRefPtr<CefClient> client) {
  CefRefPtr<ui_browser> browser = new ui_browser(engine().next_browser_id++, view, client);
  engine().browsers.push_back(browser);
  g_object_set_data(G_OBJECT(view), browser_key, browser.get());
  apply_view_settings(view);
  connect_view_signals(view, browser.get());
  place_view(*browser, view, window_info, settings);
  win::post_to_gui_thread([browser] {
    if (!browser->view()) return;  // closed before the report: never reported at all
    if (auto life_span = browser->client() ? browser->client()->GetLifeSpanHandler() : nullptr)
      life_span->OnAfterCreated(browser);
    // A render handler may answer for its browser only once it knows it.
    browser->host()->WasResized();
  });
  return browser;
}

void forget_browser(CefRefPtr<ui_browser> browser) {
  WebKitWebView* view = browser->view();
  if (!view) return;
  if (auto life_span = browser->client() ? browser->client()->GetLifeSpanHandler() : nullptr) {
    life_span->DoClose(browser);
    life_span->OnBeforeClose(browser);
  }
  disconnect_view_signals(view, browser.get());
  g_object_set_data(G_OBJECT(view), browser_key, nullptr);
  auto& browsers = engine().browsers;
  browsers.erase(std::remove(browsers.begin(), browsers.end(), browser), browsers.end());
  browser->view_gone();
  win::post_to_gui_thread([closed = browser->web_processes()] {
    if (engine().context) end_web_processes_left_by(closed);
  });
}

void destroy_browser(CefRefPtr<ui_browser> browser) {
  if (!browser->view()) return;
  WebKitWebView* view = browser->view();
  forget_browser(browser);
  auto host = browser->host();
  if (host->owns_window) DestroyWindow(host->window);
  else if (host->offscreen) host->offscreen.reset();
  else gtk_widget_destroy(GTK_WIDGET(view));
  browser->drop_client();
}

WebKitWebView* web_view_of(CefRefPtr<CefBrowser> browser) {
  auto* ui = dynamic_cast<ui_browser*>(browser.get());
  return ui ? ui->view() : nullptr;
}

}  // namespace cef_webkit

using namespace cef_webkit;

bool CefPostTask(CefThreadId, CefRefPtr<CefTask> task) {
  return win::post_to_gui_thread([task] { task->Execute(); });
}

bool CefCurrentlyOn(CefThreadId thread) { return thread != TID_RENDERER && win::on_gui_thread(); }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefRequestContext>) {
  if (!engine().context) return false;
  bool created = false;
  win::run_on_gui_thread([&] {
    if (!room_for_a_new_page()) return;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine().context, nullptr));
    make_browser(view, window_info, settings, client);
    webkit_web_view_load_uri(view, url.c_str());
    created = true;
  });
  return created;
}

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> app, void*) {
  auto& state = engine();
  if (state.context || !win::gui_thread_initialised()) return false;
  state.app = app;
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  if (app) app->OnBeforeCommandLineProcessing("", command_line);
  state.inspector = settings.remote_debugging_port > 0;
  if (state.inspector) {
    const std::string address = "127.0.0.1:" + std::to_string(settings.remote_debugging_port);
    setenv("WEBKIT_INSPECTOR_SERVER", address.c_str(), 1);
  } else {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  state.context = webkit_web_context_new_ephemeral();
  apply_switches(*command_line, state.context);
  apply_languages(settings, state.context);
  webkit_web_context_set_web_extensions_directory(state.context, extension_directory(settings).c_str());
  g_signal_connect(state.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(state.context, "initialize-web-extensions", G_CALLBACK(on_web_process_start), nullptr);
  if (app)
    if (auto handler = app->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefShutdown() {
  auto& state = engine();
  while (!state.browsers.empty()) destroy_browser(state.browsers.front());
  if (state.context) g_object_unref(state.context);
  state = engine_state();
  end_engine_processes();
}

void cef_end_engine_processes_now() { end_running_engine_processes(); }

// Scripts run in the web processes only; the UI process makes no script values.
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString&, CefRefPtr<CefV8Handler>) { return nullptr; }

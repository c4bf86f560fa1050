#include "tests/support/e2e/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/win/core/object_names.h"
#include "platform/win/core/session.h"
#include "tests/support/e2e/run_files.h"
#include "tests/support/process_tree.h"
#include "tests/support/wait_until.h"

namespace e2e_support {
namespace {

namespace fs = std::filesystem;

constexpr auto tool_time_limit = 10s;

// The desktop's programs and X tools run without the sanitizer runtime a sanitized build preloads
// for the program under test (their own leaks would end them); `env` execs the tool, which keeps its pid.
std::vector<std::string> desktop_tool_argv(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "LD_PRELOAD", path};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return argv;
}

std::unique_ptr<test_support::child_process> start_tool(const std::vector<std::string>& args,
                                                        const fs::path& output) {
  const std::string path = find_on_path(args[0]);
  if (path.empty()) return nullptr;
  auto child = std::make_unique<test_support::child_process>(desktop_tool_argv(path, args), output.string());
  if (!child->started()) return nullptr;
  return child;
}

// The tray host: trayer holds the XEmbed tray selection and shows docked icons in its panel.
std::unique_ptr<test_support::child_process> start_trayer(const fs::path& output) {
  return start_tool({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                     "32", "--SetDockType", "true", "--transparent", "false"},
                    output);
}

// 16 random bytes in hexadecimal: an X authorisation cookie.
std::string random_cookie() {
  std::random_device source;
  std::string cookie;
  for (int i = 0; i < 16; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(source() & 0xFF));
    cookie += digits;
  }
  return cookie;
}

// Adds the cookie for `display` to the authority file. xauth reads the command from its stdin:
// every account can read a process's arguments.
bool add_cookie(const std::string& authority, const std::string& display, const std::string& cookie) {
  return run_tool({"xauth", "-q", "-f", authority, "source", "-"}, "add " + display + " . " + cookie + "\n").status == 0;
}

// Ends a program with SIGTERM, so that it cleans up after itself (Xvfb its lock file), and with
// SIGKILL when it does not end within a few seconds.
void end_gently(std::unique_ptr<test_support::child_process>& child) {
  if (!child) return;
  child->kill(SIGTERM);
  child->wait_for(5s);
  child.reset();
}

// Makes `wanted` the display's only monitor, its primary, before the window manager starts (which
// places windows on the monitors it finds at its start).
bool list_only_monitor(const std::string& display, const private_desktop::monitor& wanted) {
  return run_tool({ZORVIK_SET_PRIMARY_MONITOR, display, std::to_string(wanted.x), std::to_string(wanted.y),
                   std::to_string(wanted.width), std::to_string(wanted.height)})
             .status == 0;
}

}  // namespace

tool_result run_tool(const std::vector<std::string>& args, std::string_view input) {
  tool_result result;
  const std::string path = find_on_path(args[0]);
  if (path.empty()) return result;
  test_support::child_process tool(desktop_tool_argv(path, args));
  if (!tool.started()) return result;
  // Input small enough for the pipe's buffer: the tool reads it after it is written.
  tool.write_stdin(input);
  tool.close_stdin();
  // An X client that connects while the window manager holds the server at its start may never
  // be served; the caller asks again.
  const auto output = tool.read_all(tool_time_limit);
  if (!output) return result;  // the tool is killed with its object
  result.output = *output;
  result.status = tool.wait();
  return result;
}

std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::vector<std::string> xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return lines_of(run_tool(argv).output);
}

// ---------------------------------------------------------------------------------------------

private_desktop::private_desktop(const fs::path& folder, options wanted) : folder_(folder) {
  fs::create_directories(folder_);
  problem_ = start(wanted);
}

std::string private_desktop::start(options wanted) {
  // On a loaded machine Xvfb may fail to compile its keymap in time and end, before or after
  // its first clients connected; the display and its session are started again.
  std::string problem;
  for (int attempt = 0; attempt < 3; ++attempt) {
    problem = start_session(wanted);
    if (problem.empty()) break;
  }
  if (!problem.empty()) return problem;
  if (wanted.compositor) {
    compositor_ = start_tool({"xcompmgr"}, folder_ / "xcompmgr.out");
    if (!compositor_ || !test_support::wait_until([] {
          return run_tool({"xwininfo", "-root", "-children"}).output.find("\"xcompmgr\"") != std::string::npos;
        }))
      return "xcompmgr did not start";
  }
  if (wanted.tray && !start_tray()) return "trayer did not start";
  return {};
}

std::string private_desktop::start_session(const options& wanted) {
  for (auto* child : {&window_manager_, &bus_}) end_gently(*child);
  if (!start_display(wanted)) return "the X server did not start";
  display_env_.emplace("DISPLAY", display_);

  // A session bus that activates no services: nothing it starts outlives the programs under test.
  write_text(folder_ / "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + (folder_ / "bus").string() +
                                       "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = std::make_unique<test_support::child_process>(desktop_tool_argv(
      find_on_path("dbus-daemon"),
      {"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--print-address=1"}));
  const std::string bus_address = bus_->started() ? bus_->read_line() : std::string();
  if (bus_address.empty()) return "dbus-daemon did not start";
  bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address);

  window_manager_ = start_tool({"openbox"}, folder_ / "openbox.out");
  if (!window_manager_ || !test_support::wait_until([] {
        return run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") != std::string::npos;
      }))
    return "openbox did not start";
  return {};
}

bool private_desktop::start_display(const options& wanted) {
  const std::string& screen = wanted.screen;
  // Xvfb never resets when its last client leaves: a reset compiles the keymap again, which fails on
  // a loaded machine and ends the server under the next client.
  if (wanted.outputs.empty()) {
    if (!start_x_server({"Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset"}))
      return false;
    return !wanted.primary_monitor || list_only_monitor(display_, *wanted.primary_monitor);
  }
  // The dummy driver's outputs; input devices and the console are not the server's to take.
  write_text(folder_ / "xorg.conf", "Section \"Device\"\n Identifier \"dummy\"\n Driver \"dummy\"\n VideoRam 256000\nEndSection\n"
                                    "Section \"Monitor\"\n Identifier \"monitor\"\n HorizSync 5.0-1000.0\n VertRefresh 5.0-200.0\nEndSection\n"
                                    "Section \"Screen\"\n Identifier \"screen\"\n Device \"dummy\"\n Monitor \"monitor\"\n"
                                    " DefaultDepth 24\n SubSection \"Display\"\n  Depth 24\n  Virtual 5120 2880\n EndSubSection\nEndSection\n"
                                    "Section \"ServerFlags\"\n Option \"AutoAddDevices\" \"false\"\n Option \"AutoEnableDevices\" \"false\"\n"
                                    " Option \"DontVTSwitch\" \"true\"\nEndSection\n");
  return start_x_server({"Xorg", "-displayfd", "1", "-config", (folder_ / "xorg.conf").string(), "-logfile",
                         (folder_ / "xorg.out").string(), "-novtswitch", "-sharevts", "-nolisten", "tcp", "-noreset"}) &&
         lay_out_outputs(wanted.outputs);
}

bool private_desktop::start_x_server(std::vector<std::string> command) {
  // The display admits only clients holding a fresh cookie (XAUTHORITY, 0600): other users of the
  // machine can neither watch it nor drive it. The server takes every cookie of its -auth file
  // whatever display the entry names; the clients' entry for its number follows.
  end_gently(x_server_);
  const std::string authority = (folder_ / "xauthority").string();
  const std::string cookie = random_cookie();
  write_text(authority, "");  // a fresh file, which xauth writes 0600 (none would draw a note)
  if (!add_cookie(authority, ":0", cookie)) return false;
  authority_env_.emplace("XAUTHORITY", authority);
  // The server takes the first free display number itself and prints it once it accepts clients.
  const std::string path = find_on_path(command.front());
  if (path.empty()) return false;
  command.insert(command.end(), {"-auth", authority});
  x_server_ = std::make_unique<test_support::child_process>(desktop_tool_argv(path, command));
  const std::string number = x_server_->started() ? x_server_->read_line() : std::string();
  if (number.empty()) return false;
  display_ = ":" + number;
  if (!add_cookie(authority, display_, cookie)) return false;
  // The keyboard is set up after the number is printed; a server whose keymap failed has ended.
  return run_tool({"xwininfo", "-root", "-display", display_}).status == 0;
}

bool private_desktop::lay_out_outputs(const std::vector<monitor>& outputs) {
  std::vector<std::string> args;
  int width = 0;
  int height = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const monitor& m = outputs[i];
    const std::string output = "DUMMY" + std::to_string(i);
    const std::string mode = std::to_string(m.width) + "x" + std::to_string(m.height);
    // The driver lists its modes on the first output only; another one takes them when added.
    if (i > 0) run_tool({"xrandr", "--display", display_, "--addmode", output, mode});
    args.insert(args.end(), {"--output", output, "--mode", mode, "--pos", std::to_string(m.x) + "x" + std::to_string(m.y)});
    if (i == 0) args.push_back("--primary");
    width = std::max(width, m.x + m.width);
    height = std::max(height, m.y + m.height);
  }
  args.insert(args.begin(), {"--fb", std::to_string(width) + "x" + std::to_string(height)});
  return xrandr(args);
}

bool private_desktop::xrandr(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xrandr", "--display", display_};
  command.insert(command.end(), args.begin(), args.end());
  // The dummy driver counts an output connected once it shows something, and tells so when asked
  // to look again (as a monitor's plug is noticed): the layout is queried once more.
  return run_tool(command).status == 0 && run_tool({"xrandr", "--display", display_, "--query"}).status == 0;
}

private_desktop::~private_desktop() {
  // The X server last, so that its clients end on their own.
  for (auto* child : {&tray_, &compositor_, &window_manager_, &bus_, &x_server_}) end_gently(*child);
  std::error_code ignored;
  fs::remove(folder_ / "xauthority", ignored);
}

bool private_desktop::lay_out_monitor(const monitor& wanted) { return list_only_monitor(display_, wanted); }

bool private_desktop::start_tray() {
  // Like any X client, trayer may never be served when it connects during the window
  // manager's start: a panel that does not show is started again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    end_gently(tray_);
    tray_ = start_trayer(folder_ / "trayer.out");
    if (tray_ && test_support::wait_until([this] { return !tray_panel().empty(); }, 15s)) return true;
  }
  return false;
}

void private_desktop::stop_tray() { end_gently(tray_); }

void private_desktop::end_display() { end_gently(x_server_); }

void private_desktop::hold_window_manager(bool held) {
  if (window_manager_) window_manager_->kill(held ? SIGSTOP : SIGCONT);
}

void private_desktop::hold_display(bool held) {
  if (x_server_) x_server_->kill(held ? SIGSTOP : SIGCONT);
}

bool private_desktop::window_manager_caught_up() {
  const auto deadline = test_support::deadline_after(30s);
  do {
    if (run_tool({ZORVIK_WINDOW_MANAGER_SYNC, display_}).status == 0) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string private_desktop::tray_panel() const {
  if (!tray_) return {};
  const auto found = xdotool({"search", "--onlyvisible", "--class", "trayer"});
  return found.empty() ? std::string() : found.front();
}

std::vector<unsigned long> private_desktop::tray_icons() const {
  const std::string panel = tray_panel();
  if (panel.empty()) return {};
  // Every window in the panel's tree below the panel: xwininfo lists them as "0x... name ...".
  std::vector<unsigned long> icons;
  const auto tree = lines_of(run_tool({"xwininfo", "-tree", "-id", panel}).output);
  for (const auto& line : tree) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "0x") != 0) continue;
    icons.push_back(std::stoul(line.substr(first), nullptr, 16));
  }
  return icons;
}

std::vector<pid_t> private_desktop::processes() const {
  std::vector<pid_t> all;
  for (const auto* child : {&x_server_, &window_manager_, &compositor_, &tray_, &bus_}) {
    if (!*child) continue;
    const auto tree = test_support::process_tree((*child)->pid());
    all.insert(all.end(), tree.begin(), tree.end());
  }
  return all;
}

bool private_desktop::screenshot(const fs::path& file) const {
  fs::create_directories(file.parent_path());
  return run_tool({"import", "-display", display_, "-window", "root", file.string()}).status == 0;
}

std::string private_desktop::colour_at(int x, int y) const {
  // One line per pixel: "0,0: (34,170,102)  #22AA66  srgb(34,170,102)".
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  const std::string text =
      run_tool({"import", "-display", display_, "-window", "root", "-crop", crop, "-depth", "8", "txt:-"}).output;
  const auto hash = text.find('#', text.find('\n'));
  return hash == std::string::npos ? "" : text.substr(hash, 7);
}

void private_desktop::keep_artifacts(const fs::path& target) const {
  if (!display_.empty()) screenshot(target / "screen.png");
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
    if (entry.path().extension() == ".out") fs::copy_file(entry.path(), target / entry.path().filename(), ignored);
  }
}

void keep_test_artifacts(const fs::path& base, const private_desktop* desktop, const std::vector<fs::path>& paths) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path target = base / (std::string(test->test_suite_name()) + "." + test->name());
  std::error_code ignored;
  fs::remove_all(target, ignored);
  fs::create_directories(target);
  if (desktop) desktop->keep_artifacts(target);
  for (const auto& path : paths) fs::copy(path, target / path.filename(), fs::copy_options::recursive, ignored);
  std::cerr << "screenshot, logs, the program's and the desktop's output kept in " << target.string() << "\n";
}

// ---------------------------------------------------------------------------------------------

desktop_user_environment::desktop_user_environment(const fs::path& root) {
  const char* path = std::getenv("PATH");
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", (root / "home").string()},
      {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
      {"XDG_CACHE_HOME", (root / "home" / ".cache").string()},
      {"XDG_DATA_HOME", (root / "home" / ".local" / "share").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"ZORVIK_REGISTRY_DIR", (root / "registry").string()},
      {"ZORVIK_SESSION_DIR", (root / "session").string()},
      {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto& [name, value] : variables) variables_.push_back(std::make_unique<test_support::scoped_env>(name, value));
}

desktop_user_environment::~desktop_user_environment() {
  while (!variables_.empty()) variables_.pop_back();
}


// ---------------------------------------------------------------------------------------------

std::vector<std::pair<int, std::string>> other_processes(const private_desktop& desktop) {
  const std::vector<pid_t> desktop_processes = desktop.processes();
  std::vector<std::pair<int, std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid() || pid == 1 ||
        std::find(desktop_processes.begin(), desktop_processes.end(), pid) != desktop_processes.end())
      continue;
    const std::string executable = test_support::executable_name(pid);
    if (!executable.empty()) found.emplace_back(pid, executable);
  }
  return found;
}

std::vector<std::string> named_objects() {
  std::set<std::string> folders{win::machine_wide_objects_folder(), win::session_directory() + "/objects"};
  std::vector<std::string> names;
  std::error_code absent;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder, absent)) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e_support

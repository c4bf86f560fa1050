#pragma once
// What the end-to-end suites of both programs need around the program under test: the X and
// command-line tools they run, a private desktop (Xvfb, openbox, a tray host, a session bus,
// optionally a compositing manager), the environment of a desktop user living in a test folder,
// and the processes and shared-memory objects left in the test's namespaces.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace e2e_support {

using namespace std::chrono_literals;

// What a command-line tool printed and its exit status.
struct tool_result {
  int status = -1;
  std::string output;
};

// Runs a program found on PATH with `args` (no shell), `input` on its standard input, and collects
// its standard output; a tool that has not ended within 10 s is killed (status -1, no output).
tool_result run_tool(const std::vector<std::string>& args, std::string_view input = {});

// The full path of `name` on PATH; empty when there is none.
std::string find_on_path(const std::string& name);

// xdotool with `args`; its output lines.
std::vector<std::string> xdotool(const std::vector<std::string>& args);

// A private X display with what a desktop session offers a program: openbox, a tray host
// (trayer, holding the XEmbed tray selection) and a session bus; optionally a compositing
// manager for windows with alpha. DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them while the
// object lives, XAUTHORITY at the display's cookie (only clients holding it are admitted);
// everything ends with it.
class private_desktop {
 public:
  // The only monitor the display lists (Xvfb has one output), given its place on a larger screen:
  // the part of the screen outside it stands for monitors the display leaves out.
  struct monitor {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct options {
    bool tray = true;
    bool compositor = false;
    std::string screen = "1920x1080";
    std::optional<monitor> primary_monitor = std::nullopt;  // none: the whole screen
    // Monitors as outputs DUMMY0, DUMMY1... of Xorg with the dummy video driver instead of Xvfb,
    // the first the primary: a display whose outputs xrandr turns off and on, moves and resizes as
    // a laptop's with a monitor plugged in. Sizes are modes the driver lists (1920x1080, 1600x900,
    // 1280x720...); the screen holds them all.
    std::vector<monitor> outputs = {};
  };
  explicit private_desktop(const std::filesystem::path& folder, options wanted);
  ~private_desktop();
  private_desktop(const private_desktop&) = delete;
  private_desktop& operator=(const private_desktop&) = delete;

  bool ready() const { return problem_.empty(); }
  // What did not start; empty when everything did.
  const std::string& problem() const { return problem_; }
  const std::string& display() const { return display_; }
  // xrandr with `args` on the display (options::outputs); false when it failed.
  bool xrandr(const std::vector<std::string>& args);
  // Makes `wanted` the display's only monitor while programs run, as when the monitors are laid out
  // anew, one is switched off or another one becomes the primary; false when the display refused.
  bool lay_out_monitor(const monitor& wanted);
  // Starts a tray host again (after stop_tray), as when a desktop panel restarts.
  bool start_tray();
  void stop_tray();
  // Ends the X server, as when the X session ends under the programs: they lose their display.
  void end_display();
  // Stops the window manager (true) or lets it go on (false): meanwhile the moves and resizes
  // windows ask of it wait, as with a window manager slow to answer on a busy machine.
  void hold_window_manager(bool held);
  // Stops the X server (true) or lets it go on (false): meanwhile no client's call is answered, as
  // with a server another client holds grabbed.
  void hold_display(bool held);
  // Waits until the window manager has handled what was asked of it before the call (the moves and
  // resizes programs asked, the display's changes); false when it did not answer (held).
  bool window_manager_caught_up();
  // The window of the tray host's panel that embeds the icons; empty without a tray host.
  std::string tray_panel() const;
  // The windows docked in the tray, with the tray's own windows that hold them (X window ids).
  std::vector<unsigned long> tray_icons() const;
  // Writes a PNG of the whole screen.
  bool screenshot(const std::filesystem::path& file) const;
  // The colour of the screen's pixel at (x, y) as "#RRGGBB"; empty when it could not be read.
  std::string colour_at(int x, int y) const;
  // Its processes and those they started (the session bus starts services on request).
  std::vector<pid_t> processes() const;
  // Keeps the screen, and the output of the desktop's programs, in `target`.
  void keep_artifacts(const std::filesystem::path& target) const;

 private:
  std::filesystem::path folder_;
  std::string display_;
  std::unique_ptr<test_support::child_process> x_server_, window_manager_, compositor_, tray_, bus_;
  std::optional<test_support::scoped_env> authority_env_, display_env_, bus_env_;
  std::string problem_;

  std::string start(options wanted);
  // The X server, the session bus and openbox.
  std::string start_session(const options& wanted);
  bool start_display(const options& wanted);
  // The X server on `command` (printing its display number), admitting the holders of a fresh cookie.
  bool start_x_server(std::vector<std::string> command);
  bool lay_out_outputs(const std::vector<monitor>& outputs);
};

// The desktop's X server held (private_desktop::hold_display) while the object lives.
class display_held {
 public:
  explicit display_held(private_desktop& desktop) : desktop_(desktop) { desktop_.hold_display(true); }
  ~display_held() { desktop_.hold_display(false); }
  display_held(const display_held&) = delete;
  display_held& operator=(const display_held&) = delete;

 private:
  private_desktop& desktop_;
};

// The environment of a desktop user living in the folder `root`, while the object lives: HOME
// and the XDG folders below root/home, XDG_RUNTIME_DIR root/runtime, the registry store
// root/registry, the session folder root/session, and root/bin first on PATH (the fakes).
class desktop_user_environment {
 public:
  explicit desktop_user_environment(const std::filesystem::path& root);
  ~desktop_user_environment();  // restores the variables in reverse order
  desktop_user_environment(const desktop_user_environment&) = delete;
  desktop_user_environment& operator=(const desktop_user_environment&) = delete;

 private:
  std::vector<std::unique_ptr<test_support::scoped_env>> variables_;
};

// Keeps what shows why the running test failed in `base`/<suite>.<test>: the desktop's screen and
// output (when there is a desktop) and copies of `paths` (files or folders, under their own
// names); names the folder on stderr.
void keep_test_artifacts(const std::filesystem::path& base, const private_desktop* desktop,
                         const std::vector<std::filesystem::path>& paths);

// Processes of this namespace other than the test's own and the desktop's: (pid, executable file
// name). After the program ended none may be left.
std::vector<std::pair<int, std::string>> other_processes(const private_desktop& desktop);
// The names of this user's named objects: its machine-wide ones and those in its session folder.
std::vector<std::string> named_objects();

}  // namespace e2e_support

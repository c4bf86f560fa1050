// The run and display scripts as another local user of the PC meets them: a run folder such a user
// laid out, or may change, is refused before anything is built, copied or started; the private
// displays admit only clients holding their cookie, which goes on no command line.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/e2e/desktop.h"
#include "tests/support/e2e/run_files.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct script_result {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs `argv` (no shell), its output and errors collected in a fresh `output_file`; a run that has not ended
// within two minutes is killed.
script_result run(const std::vector<std::string>& argv, const fs::path& output_file) {
  script_result result;
  fs::remove(output_file);
  {
    test_support::child_process child(argv, output_file.string());
    if (!child.started()) return result;
    result.status = child.wait_for(120s).value_or(-1);
  }
  result.output = e2e_support::read_text(output_file);
  return result;
}

void write_file(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  e2e_support::write_text(file, bytes);
  fs::permissions(file, mode);
}

unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

// Every file and folder below `root` with its content (folders: empty), owner and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    const std::string content = entry.is_regular_file() ? e2e_support::read_text(entry.path()) : "";
    entries[entry.path().string()] =
        std::to_string(info.st_uid) + " " + std::to_string(info.st_mode & 07777) + " " + content;
  }
  return entries;
}

// Hands `path` and everything below it to the other user.
void give_to_other_user(const fs::path& path) {
  ASSERT_EQ(lchown(path.c_str(), test_support::other_user, test_support::other_user), 0) << path;
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(entry.path().c_str(), test_support::other_user, test_support::other_user), 0) << entry.path();
}

// ---- scripts/run-program.sh ----

// A copy of the run script in a source tree of its own whose install and build steps are stand-ins:
// the "build" leaves a console that records its start, so a run shows whether the script built
// and started anything.
class run_program_script : public ::testing::Test {
 protected:
  run_program_script() : base_(fs::canonical(folder_.path())) {
    const fs::path scripts = tree() / "scripts";
    fs::create_directories(scripts);
    fs::copy_file(fs::path(ZORVIK_SOURCE_DIR) / "scripts" / "run-program.sh", scripts / "run-program.sh");
    write_file(scripts / "install-deps.sh", "#!/bin/sh\n", fs::perms(0755));
    write_file(scripts / "build.sh", "#!/bin/sh\necho built >> '" + (base_ / "built").string() + "'\n", fs::perms(0755));
    write_file(tree() / "build" / "app_cashier" / "cashier",
               "#!/bin/sh\necho started >> '" + (base_ / "started").string() + "'\n", fs::perms(0755));
    write_file(tree() / "build" / "app_cashier" / "webext" / "libweb_extension.so", "");
    write_file(tree() / "app_cashier" / "html" / "index.html", "<html></html>\n");
    fs::create_directories(home());
    fs::create_directories(tmp());
  }

  const fs::path& base() const { return base_; }
  fs::path tree() const { return base_ / "tree"; }
  fs::path home() const { return base_ / "home"; }
  fs::path tmp() const { return base_ / "tmp"; }
  bool built() const { return fs::exists(base_ / "built"); }
  bool started() const { return fs::exists(base_ / "started"); }

  // `run-program.sh cashier` as a user with a display runs it: in `run_folder` when given
  // (CASHIER_RUN_DIR), else in the default one.
  // Programs in `tools_first`, when given, are found before the system's.
  script_result run_cashier(const std::optional<fs::path>& run_folder, const std::optional<fs::path>& tools_first = {}) {
    const std::string path = (tools_first ? tools_first->string() + ":" : std::string()) + "/usr/bin:/bin";
    std::vector<std::string> argv{"/usr/bin/env", "-i", "PATH=" + path, "HOME=" + home().string(),
                                  "TMPDIR=" + tmp().string(), "DISPLAY=:stand-in"};
    if (run_folder) argv.push_back("CASHIER_RUN_DIR=" + run_folder->string());
    argv.insert(argv.end(), {"/bin/bash", (tree() / "scripts" / "run-program.sh").string(), "cashier"});
    return run(argv, base_ / "run.out");
  }

 private:
  test_support::temp_app_dir folder_;
  fs::path base_;
};

TEST_F(run_program_script, a_run_folder_another_user_laid_out_or_may_change_is_refused_and_nothing_starts) {
  struct refusal_case {
    const char* what;
    bool needs_other_user;
    // Lays out what another user left; the run folder to give the script.
    std::function<fs::path(const fs::path& under)> plant;
    // The folder the script names, below `under`, and why it refuses it (the cases of another
    // user run as root).
    std::string refused;
    std::string reason;
  };
  const std::string planted_ini = "[config]\nurl=http://192.0.2.1/guest.html\n";
  const std::vector<refusal_case> cases = {
      {"another user's run folder with a config.ini of theirs", true,
       [&](const fs::path& under) {
         write_file(under / "run" / "app" / "cashier" / "config" / "config.ini", planted_ini);
         give_to_other_user(under / "run");
         return under / "run";
       },
       "run", "owned by user 65534, not by this user (0)"},
      {"a run folder open to all", false,
       [&](const fs::path& under) {
         write_file(under / "run" / "app" / "cashier" / "config" / "config.ini", planted_ini);
         fs::permissions(under / "run", fs::perms(0777));
         return under / "run";
       },
       "run", "writable by other users (mode 777)"},
      {"another user's folder in the user's own run folder", true,
       [&](const fs::path& under) {
         write_file(under / "run" / "app" / "cashier" / "config" / "config.ini", planted_ini);
         give_to_other_user(under / "run" / "app");
         return under / "run";
       },
       "run/app", "owned by user 65534, not by this user (0)"},
      {"another user's folder after folders still to be made", true,
       [&](const fs::path& under) {
         fs::create_directories(under / "run" / "config");
         give_to_other_user(under / "run" / "config");
         return under / "run";
       },
       "run/config", "owned by user 65534, not by this user (0)"},
      {"an executable's folder open to all", false,
       [&](const fs::path& under) {
         fs::create_directories(under / "run" / "app" / "cashier" / "webext");
         fs::permissions(under / "run" / "app" / "cashier" / "webext", fs::perms(0777));
         return under / "run";
       },
       "run/app/cashier/webext", "writable by other users (mode 777)"},
      {"a run folder to be made in a folder open to all", false,
       [&](const fs::path& under) {
         fs::create_directories(under / "shared");
         fs::permissions(under / "shared", fs::perms(0777));
         return under / "shared" / "run";
       },
       "shared", "a folder above it writable by other users (mode 777)"},
      {"another user's link to a folder of this user's as the run folder", true,
       [&](const fs::path& under) {
         fs::create_directories(under / "mine");
         fs::create_directory_symlink(under / "mine", under / "run");
         give_to_other_user(under / "run");
         return under / "run";
       },
       "run", "a symbolic link"},
      {"a link to a folder still to be made as the run folder", false,
       [&](const fs::path& under) {
         fs::create_directory_symlink(under / "elsewhere", under / "run");
         return under / "run";
       },
       "run", "a symbolic link"},
      {"another user's link above the run folder", true,
       [&](const fs::path& under) {
         fs::create_directories(under / "mine");
         fs::create_directory_symlink(under / "mine", under / "link");
         give_to_other_user(under / "link");
         return under / "link" / "run";
       },
       "link", "a link above it owned by user 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_other_user && !test_support::can_act_as_other_user()) {
      std::cerr << "skipped \"" << c.what << "\": needs root to plant another user's folder\n";
      continue;
    }
    const fs::path under = base() / "cases" / c.what;
    fs::create_directories(under);
    const fs::path run_folder = c.plant(under);
    const auto before = snapshot(under);

    const auto result = run_cashier(run_folder);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.output,
              "run-program.sh: the run folder is refused: " + (under / c.refused).string() + ": " + c.reason + "\n");
    EXPECT_FALSE(built()) << "nothing is built";
    EXPECT_FALSE(started()) << "nothing is started";
    EXPECT_EQ(snapshot(under), before) << "nothing is copied or changed";
  }
}

// Another user who may rename what lies above the run folder (a folder of theirs above a folder
// of this user's) can swap it away between the checks: the script then refuses it with the same
// kind of line, never ending on a failed command's own message.
TEST_F(run_program_script, a_run_folder_swapped_away_while_it_is_checked_is_refused_with_a_line) {
  const fs::path run_folder = base() / "run";
  fs::create_directories(run_folder);
  fs::permissions(run_folder, fs::perms(0700));
  // stat as the other user's move lets the script meet it: the folder is gone when it looks.
  const fs::path tools = base() / "tools";
  write_file(tools / "stat",
             "#!/bin/sh\nfor last; do :; done\n"
             "if [ \"$last\" = '" + run_folder.string() + "' ]; then mv '" + run_folder.string() + "' '" +
                 run_folder.string() + ".away'; fi\nexec /usr/bin/stat \"$@\"\n",
             fs::perms(0755));
  const auto result = run_cashier(run_folder, tools);
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.output, "run-program.sh: the run folder is refused: " + run_folder.string() +
                               ": changed while it was checked (No such file or directory)\n");
  EXPECT_FALSE(built()) << "nothing is built";
  EXPECT_FALSE(started()) << "nothing is started";
}

TEST_F(run_program_script, a_link_of_the_users_own_above_the_run_folder_is_followed_once_checked) {
  fs::create_directories(base() / "real");
  fs::create_directory_symlink(base() / "real", base() / "link");
  const auto result = run_cashier(base() / "link" / "run");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(started());
  EXPECT_NE(result.output.find("run folder: " + (base() / "real" / "run").string() + " "), std::string::npos)
      << result.output;
  EXPECT_EQ(mode_of(base() / "real" / "run" / "app" / "cashier"), 0700u);
}

TEST_F(run_program_script, the_default_run_folder_is_the_users_own_and_what_it_writes_is_theirs_alone) {
  // What another user planted where the run folder used to be.
  const fs::path old_default = tmp() / "zorvik-cashier";
  write_file(old_default / "app" / "cashier" / "config" / "config.ini", "[config]\nurl=http://192.0.2.1/guest.html\n",
             fs::perms(0666));
  fs::permissions(old_default, fs::perms(0777));
  if (test_support::can_act_as_other_user()) give_to_other_user(old_default);
  const auto planted = snapshot(old_default);

  const auto result = run_cashier(std::nullopt);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(started());
  const fs::path run_folder = home() / ".local" / "state" / "zorvik-cashier";
  EXPECT_NE(result.output.find("run folder: " + run_folder.string()), std::string::npos) << result.output;
  EXPECT_EQ(snapshot(old_default), planted) << "the planted folder is neither used nor changed";

  for (const auto& folder : {home() / ".local", home() / ".local" / "state", run_folder, run_folder / "app",
                             run_folder / "app" / "cashier", run_folder / "app" / "cashier" / "config",
                             run_folder / "config"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  const fs::path config_ini = run_folder / "app" / "cashier" / "config" / "config.ini";
  EXPECT_EQ(mode_of(config_ini), 0600u);
  EXPECT_EQ(mode_of(run_folder / "config" / "config.toml"), 0600u);
  EXPECT_EQ(e2e_support::read_text(config_ini), "[config]\n");
}

TEST_F(run_program_script, a_config_ini_an_earlier_run_left_open_is_made_the_users_alone) {
  const fs::path run_folder = base() / "run";
  write_file(run_folder / "app" / "cashier" / "config" / "config.ini", "[config]\nkept=1\n", fs::perms(0644));
  const auto result = run_cashier(run_folder);
  ASSERT_EQ(result.status, 0) << result.output;
  const fs::path config_ini = run_folder / "app" / "cashier" / "config" / "config.ini";
  EXPECT_EQ(mode_of(config_ini), 0600u);
  EXPECT_EQ(e2e_support::read_text(config_ini), "[config]\nkept=1\n");
}

// ---- the private displays ----

// Run on the display under test: whether a client is admitted with the display's cookie, without
// it, and as another user who knows where the cookie lies but cannot read it.
constexpr const char* display_probe = R"probe(
admitted() { if "$@" xdpyinfo >/dev/null 2>&1; then echo admitted; else echo refused; fi; }
echo "cookie mode: $(stat -c %a "$XAUTHORITY")"
echo "with the cookie: $(admitted env)"
echo "without it: $(admitted env XAUTHORITY=/dev/null)"
if [ "$(id -u)" = 0 ]; then
  echo "another user: $(admitted setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent)"
fi
)probe";

std::string expected_probe_output() {
  std::string expected = "cookie mode: 600\nwith the cookie: admitted\nwithout it: refused\n";
  if (getuid() == 0) expected += "another user: refused\n";
  return expected;
}

// What another account sees: the command line of every process of the machine, read over and over
// from /proc while it lives.
class command_line_watch {
 public:
  command_line_watch() : thread_([this] { watch(); }) {}
  ~command_line_watch() { stop(); }

  // Every command line seen (arguments joined by blanks).
  const std::vector<std::string>& stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
    }
    return seen_;
  }

 private:
  void watch() {
    std::set<std::string> distinct;
    while (!stopping_) {
      std::error_code ignored;
      for (fs::directory_iterator entry("/proc", ignored), end; entry != end; entry.increment(ignored)) {
        const std::string name = entry->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = command_line_of(entry->path());
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (!line.empty() && distinct.insert(line).second) seen_.push_back(line);
      }
    }
  }

  // What can be read of a process's command line; a process that ends meanwhile cuts it short.
  static std::string command_line_of(const fs::path& process) {
    std::string text;
    const int fd = open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return text;
  }

  std::atomic<bool> stopping_{false};
  std::vector<std::string> seen_;
  std::thread thread_;
};

// A folder to put first on PATH whose xauth lingers a moment before it runs the real one, so that
// the watch sees the command line of every xauth run.
fs::path slow_xauth_folder(const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "xauth", "#!/bin/sh\nsleep 0.3\nexec " + e2e_support::find_on_path("xauth") + " \"$@\"\n",
             fs::perms(0755));
  return folder;
}

// The display's cookie as `xauth list` shows the entries of `authority`.
std::string cookie_of(const std::string& authority) {
  const std::string listed = e2e_support::run_tool({"xauth", "-f", authority, "list"}).output;
  const auto line_end = listed.find('\n');
  const auto last_blank = listed.rfind(' ', line_end);
  return last_blank == std::string::npos ? std::string() : listed.substr(last_blank + 1, line_end - last_blank - 1);
}

void expect_no_command_line_holds(const std::string& cookie, const std::vector<std::string>& seen) {
  ASSERT_EQ(cookie.size(), 32u);
  const auto xauth_runs = std::count_if(seen.begin(), seen.end(), [](const std::string& line) {
    return line.find("/xauth ") != std::string::npos;
  });
  EXPECT_GE(xauth_runs, 2) << "the watch saw the cookie's xauth runs";
  for (const auto& line : seen) EXPECT_EQ(line.find(cookie), std::string::npos) << line;
}

TEST(private_display, with_display_puts_its_cookie_on_no_command_line) {
  test_support::temp_app_dir folder;
  const fs::path tools = slow_xauth_folder(folder.path() / "tools");
  const fs::path authority_report = folder.path() / "authority.out";
  const fs::path cookie_report = folder.path() / "cookie.out";
  command_line_watch watch;
  const auto result =
      run({"/usr/bin/env", "-u", "DISPLAY", "-u", "XAUTHORITY", "-u", "ZORVIK_PRIVATE_BUS", "-u", "LD_PRELOAD",
           "PATH=" + tools.string() + ":" + std::getenv("PATH"), "/bin/bash", ZORVIK_SOURCE_DIR "/scripts/with-display.sh",
           "/bin/bash", "-c", "cp \"$XAUTHORITY\" '" + cookie_report.string() + "'"},
          folder.path() / "with-display.out");
  const auto& seen = watch.stop();
  ASSERT_EQ(result.status, 0) << result.output;
  expect_no_command_line_holds(cookie_of(cookie_report.string()), seen);
}

// Another account that makes xauth's lock files (<file>-c, <file>-l) beside every file the moment
// it appears in the shared temporary folder: xauth would wait for those locks and give up.
TEST(private_display, with_display_keeps_its_files_where_no_other_account_can_make_their_names_first) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  test_support::temp_app_dir folder;
  fs::permissions(folder.path(), fs::perms(0755));
  const fs::path shared_tmp = folder.path() / "tmp";
  fs::create_directory(shared_tmp);
  fs::permissions(shared_tmp, fs::perms(01777));
  test_support::child_as_user planter(test_support::other_user, [&](const test_support::child_as_user::link_t& link) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, shared_tmp.c_str(), IN_CREATE) < 0) return 1;
    link.report(0);
    pollfd ready[2] = {{watch, POLLIN, 0}, {link.from_test, POLLIN, 0}};
    while (poll(ready, 2, -1) >= 0 && ready[1].revents == 0) {
      alignas(inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && (event->mask & IN_ISDIR) == 0) {
          for (const char* lock : {"-c", "-l"}) {
            const int planted = open((shared_tmp / (std::string(event->name) + lock)).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (planted >= 0) close(planted);
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return 0;
  });
  ASSERT_EQ(planter.report(), 0) << "the other account is not watching";

  const fs::path report = folder.path() / "report.out";
  const std::string probe = "{ stat -c '%a %u' \"$(dirname \"$XAUTHORITY\")\"; dirname \"$XAUTHORITY\"; "
                            "dirname \"$HOME\"; } > '" + report.string() + "'";
  const auto result =
      run({"/usr/bin/env", "-u", "DISPLAY", "-u", "XAUTHORITY", "-u", "ZORVIK_PRIVATE_BUS", "-u", "LD_PRELOAD", "-u",
           "HOME", "TMPDIR=" + shared_tmp.string(), "/bin/bash", ZORVIK_SOURCE_DIR "/scripts/with-display.sh",
           "/bin/bash", "-c", probe},
          folder.path() / "with-display.out");
  EXPECT_EQ(planter.finish(), 0);
  ASSERT_EQ(result.status, 0) << result.output;
  const auto lines = e2e_support::lines_of(e2e_support::read_text(report));
  ASSERT_EQ(lines.size(), 3u) << e2e_support::read_text(report);
  EXPECT_EQ(lines[0], "700 " + std::to_string(getuid())) << "the folder of the display's files";
  EXPECT_EQ(fs::path(lines[1]).parent_path(), shared_tmp);
  EXPECT_EQ(lines[2], lines[1]) << "a run without a home gets one in the private folder";
  EXPECT_TRUE(fs::is_empty(shared_tmp)) << "the run left something, or the other account planted beside it";
}

TEST(private_display, the_end_to_end_desktop_puts_its_cookie_on_no_command_line) {
  test_support::temp_app_dir folder;
  test_support::scoped_env path("PATH", slow_xauth_folder(folder.path() / "tools").string() + ":" + std::getenv("PATH"));
  command_line_watch watch;
  e2e_support::private_desktop desktop(folder.path() / "desktop", e2e_support::private_desktop::options{.tray = false});
  const auto& seen = watch.stop();
  ASSERT_TRUE(desktop.ready()) << desktop.problem();
  expect_no_command_line_holds(cookie_of(std::getenv("XAUTHORITY")), seen);
}

TEST(private_display, with_display_admits_only_clients_holding_its_cookie_and_removes_it_at_the_end) {
  test_support::temp_app_dir folder;
  const fs::path report = folder.path() / "probe.out";
  const fs::path authority_report = folder.path() / "authority.out";
  const std::string probe = "{ " + std::string(display_probe) + "} > '" + report.string() + "'\necho \"$XAUTHORITY\" > '" +
                            authority_report.string() + "'\n";
  // As a user runs it: without a display, and without the sanitizer runtime a sanitized build
  // preloads into the test.
  const auto result = run({"/usr/bin/env", "-u", "DISPLAY", "-u", "XAUTHORITY", "-u", "ZORVIK_PRIVATE_BUS", "-u",
                           "LD_PRELOAD", "/bin/bash", ZORVIK_SOURCE_DIR "/scripts/with-display.sh", "/bin/bash", "-c",
                           probe},
                          folder.path() / "with-display.out");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(e2e_support::read_text(report), expected_probe_output());
  std::ifstream in(authority_report);
  std::string authority;
  std::getline(in, authority);
  ASSERT_FALSE(authority.empty());
  EXPECT_FALSE(fs::exists(authority)) << "the cookie is removed at the end";
}

TEST(private_display, the_end_to_end_desktop_admits_only_clients_holding_its_cookie) {
  test_support::temp_app_dir folder;
  std::optional<e2e_support::private_desktop> desktop(std::in_place, folder.path() / "desktop",
                                                      e2e_support::private_desktop::options{.tray = false});
  ASSERT_TRUE(desktop->ready()) << desktop->problem();
  const auto probe = e2e_support::run_tool({"bash", "-c", display_probe});
  EXPECT_EQ(probe.output, expected_probe_output());
  const std::string authority = std::getenv("XAUTHORITY");
  desktop.reset();
  EXPECT_FALSE(fs::exists(authority)) << "the cookie is removed at the end";
}

}  // namespace

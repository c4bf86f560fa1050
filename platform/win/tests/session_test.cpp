// The session folder: used only when it is this user's own and closed to others.
#include "platform/win/core/session.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "platform/win/core/named_objects.h"
#include "platform/win/detail/session_files.h"

#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

// What lies at a place the session folder may be in when the program starts.
enum class layout { missing, own, another_users, another_users_open_to_all, own_open_to_all, link_to_own };

// Lays `place` out as `how` says, for `user`; false when it cannot.
bool lay_out(layout how, const std::string& place, uid_t user) {
  const std::string elsewhere = place + ".elsewhere";
  const auto give = [](const std::string& path, uid_t owner) { return lchown(path.c_str(), owner, owner) == 0; };
  const auto folder = [](const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
  };
  switch (how) {
    case layout::missing: return true;
    case layout::own: return folder(place, 0700) && give(place, user);
    case layout::another_users: return folder(place, 0700) && give(place, test_support::third_user);
    case layout::another_users_open_to_all: return folder(place, 0777) && give(place, test_support::third_user);
    case layout::own_open_to_all: return folder(place, 0777) && give(place, user);
    case layout::link_to_own:
      return folder(elsewhere, 0700) && give(elsewhere, user) && symlink(elsewhere.c_str(), place.c_str()) == 0 &&
             give(place, user);
  }
  return false;
}

constexpr const char* roots_place = "/run/zorvik-session";
constexpr const char* home = "/tmp/home";
const std::string home_place = std::string(home) + "/.cache/zorvik-session";

// Where the session folder is expected.
enum class expected { roots_place, home_place, none };

// One start of a program as `user` with nothing in its environment but HOME, when `with_home`
// (a system service, env -i): what lies at "/tmp/zorvik-<uid>" (another account may make it
// first), what lies at the first place the folder is expected in, and where it is expected.
struct start_case {
  const char* what;
  uid_t user;
  bool with_home;
  layout in_tmp;
  layout at_first_place;
  expected folder;
};

std::string path_of(expected folder) {
  switch (folder) {
    case expected::roots_place: return roots_place;
    case expected::home_place: return home_place;
    case expected::none: return "";
  }
  return "";
}

// In a child with /tmp and /run of its own (the machine's are left alone): lays the case out,
// starts as its user, writes the chosen folder to `report` and checks it. Exit codes: 0 as
// expected, 1 another folder, 2 no line about a missing folder, 3 the chosen folder is not this
// user's alone, 4 something was made in /tmp, 5 a second process does not see the first one's
// mutex, 10 the stage could not be set.
int start_with(const start_case& c, int report) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 || mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    return 10;
  }
  const std::string in_tmp = "/tmp/zorvik-" + std::to_string(c.user);
  const std::string first_place = c.user == 0 ? roots_place : home_place;
  if (mkdir(home, 0700) != 0 || lchown(home, c.user, c.user) != 0 || !lay_out(c.in_tmp, in_tmp, c.user)) return 10;
  if (c.at_first_place != layout::missing) {
    // The home's cache folder is the user's own, as its home.
    if (c.user != 0 && (mkdir((std::string(home) + "/.cache").c_str(), 0700) != 0 ||
                        lchown((std::string(home) + "/.cache").c_str(), c.user, c.user) != 0)) {
      return 10;
    }
    if (!lay_out(c.at_first_place, first_place, c.user)) return 10;
  }
  const int errors = open("/tmp/stderr", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) return 10;
  clearenv();
  if (c.with_home) setenv("HOME", home, 1);
  if (c.user != 0 && (setgroups(0, nullptr) != 0 || setresgid(c.user, c.user, c.user) != 0 ||
                      setresuid(c.user, c.user, c.user) != 0)) {
    return 10;
  }

  win::set_session_directory("");
  const std::string chosen = win::session_directory();
  (void)!write(report, chosen.data(), chosen.size());
  if (chosen != path_of(c.folder)) return 1;
  struct stat info {};
  if (c.in_tmp == layout::missing && lstat(in_tmp.c_str(), &info) == 0) return 4;
  if (chosen.empty()) {
    char line[512] = {};
    (void)!pread(errors, line, sizeof line - 1, 0);
    return std::string(line).find("messages between processes are off") != std::string::npos ? 0 : 2;
  }
  if (lstat(chosen.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != c.user ||
      (info.st_mode & 07777) != 0700) {
    return 3;
  }
  // The single-instance mutex works: a second start sees the first one's.
  HANDLE first = CreateMutexW(nullptr, FALSE, L"app_olvane_mutex");
  if (!first || GetLastError() == ERROR_ALREADY_EXISTS) return 5;
  const int second = test_support::run_in_child([] {
    HANDLE again = CreateMutexW(nullptr, FALSE, L"app_olvane_mutex");
    const bool seen = again && GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(again);
    return seen ? 0 : 5;
  });
  CloseHandle(first);
  return second;
}

TEST(SessionFolder, LiesWhereNoOtherAccountCanMakeItFirst) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to start as root and as another user";
  constexpr uid_t root = 0, user = test_support::other_user;
  const start_case cases[] = {
      {"root, empty environment, another account made /tmp/zorvik-0", root, false, layout::another_users,
       layout::missing, expected::roots_place},
      {"root, HOME set, its own /tmp/zorvik-0", root, true, layout::own, layout::missing, expected::roots_place},
      {"root, its folder in /run already made", root, false, layout::missing, layout::own, expected::roots_place},
      {"root, its folder in /run another user's", root, true, layout::missing, layout::another_users,
       expected::home_place},
      {"root, its folder in /run open to all", root, true, layout::missing, layout::own_open_to_all,
       expected::home_place},
      {"root, its folder in /run a link", root, true, layout::missing, layout::link_to_own, expected::home_place},
      {"root, empty environment, its folder in /run another user's", root, false, layout::missing,
       layout::another_users, expected::none},
      {"a user, HOME set, nothing in /tmp", user, true, layout::missing, layout::missing, expected::home_place},
      {"a user, HOME set, its own /tmp/zorvik-<uid>", user, true, layout::own, layout::missing, expected::home_place},
      {"a user, HOME set, its folder there made", user, true, layout::missing, layout::own, expected::home_place},
      {"a user, empty environment", user, false, layout::missing, layout::missing, expected::none},
      {"a user, its folder in HOME another user's", user, true, layout::missing, layout::another_users, expected::none},
      {"a user, its folder in HOME another user's, open to all", user, true, layout::missing,
       layout::another_users_open_to_all, expected::none},
      {"a user, its folder in HOME open to all", user, true, layout::missing, layout::own_open_to_all, expected::none},
      {"a user, its folder in HOME a link", user, true, layout::missing, layout::link_to_own, expected::none},
  };
  for (const auto& c : cases) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int result = test_support::run_in_child([&] { return start_with(c, report[1]); });
    close(report[1]);
    char chosen[512] = {};
    (void)!read(report[0], chosen, sizeof chosen - 1);
    close(report[0]);
    if (result == 10) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(result, 0) << c.what << ": chose \"" << chosen << "\"";
  }
}

// The session's lock held by another holder (a process of the session that hangs), and a FIFO
// at a session file's name: an update fails instead of waiting for the lock, works once it is
// let go, and reads the FIFO as an empty file it replaces, never waiting for a writer.
TEST(SessionFiles, AHeldLockOrAFifoNeverHoldsAnUpdate) {
  test_support::temp_app_dir dir;
  const fs::path session = dir.path() / "session";
  ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
  win::set_session_directory(session.string());
  const auto append_line = [](std::string& text) {
    text += "line\n";
    return true;
  };
  const auto update_in_time = [&](const std::string& name, const std::function<void()>& unblock) {
    auto update = std::async(std::launch::async, [&] { return win::detail::update_session_file(name, append_line); });
    if (update.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      unblock();
      ADD_FAILURE() << "the update of " << name << " blocked";
    }
    return update.get();
  };

  int holder = open((session / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto let_go = [&] {
    if (holder >= 0) close(holder);
    holder = -1;
  };
  EXPECT_FALSE(update_in_time("numbers", let_go)) << "fails while another holds the lock";
  let_go();
  EXPECT_TRUE(update_in_time("numbers", let_go));
  EXPECT_EQ(dir.read_file("session/numbers"), "line\n");

  ASSERT_EQ(mkfifo((session / "names").c_str(), 0600), 0);
  EXPECT_TRUE(update_in_time("names", [&] { std::ofstream((session / "names").string()) << "unblock"; }));
  EXPECT_EQ(dir.read_file("session/names"), "line\n");
  win::set_session_directory("");
}

}  // namespace

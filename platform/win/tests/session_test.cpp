// The session folder: used only when it is this user's own and closed to others.
#include "platform/win/core/session.h"

#include <gtest/gtest.h>
#include <fcntl.h>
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

#include "platform/win/detail/session_files.h"

#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

namespace fs = std::filesystem;

// How the shared place "/tmp/zorvik-<uid>" is found when the program starts.
enum class shared_place { missing, own, another_users, another_users_open_to_all, own_open_to_all, link_to_own };

// Lays the shared place out as `place` says; false when it cannot.
bool lay_out(shared_place place, const std::string& shared, const fs::path& elsewhere) {
  switch (place) {
    case shared_place::missing: return true;
    case shared_place::own: return mkdir(shared.c_str(), 0700) == 0;
    case shared_place::another_users:
      return mkdir(shared.c_str(), 0700) == 0 && chown(shared.c_str(), test_support::other_user, test_support::other_user) == 0;
    case shared_place::another_users_open_to_all:
      return mkdir(shared.c_str(), 0777) == 0 && chmod(shared.c_str(), 0777) == 0 &&
             chown(shared.c_str(), test_support::other_user, test_support::other_user) == 0;
    case shared_place::own_open_to_all: return mkdir(shared.c_str(), 0777) == 0 && chmod(shared.c_str(), 0777) == 0;
    case shared_place::link_to_own:
      return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), shared.c_str()) == 0;
  }
  return false;
}

// In a child with a /tmp of its own (the machine's shared place is left alone): lays the shared
// place out and reports what session_directory chose. Exit codes: 0 as expected, 1 another
// folder, 2 no folder, 3 the chosen folder is not this user's alone, 10 the stage could not be set.
int choose_with(shared_place place, const fs::path& home, bool shared_expected) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    return 10;
  }
  unsetenv("ZORVIK_SESSION_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", home.c_str(), 1);
  const std::string shared = "/tmp/zorvik-" + std::to_string(getuid());
  if (!lay_out(place, shared, "/tmp/elsewhere")) return 10;
  win::set_session_directory("");
  const std::string chosen = win::session_directory();
  if (chosen.empty()) return 2;
  if (chosen != (shared_expected ? shared : (home / ".cache/zorvik-session").string())) return 1;
  struct stat info {};
  if (lstat(chosen.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 07777) != 0700) {
    return 3;
  }
  return 0;
}

TEST(SessionFolder, AForeignOrOpenSharedFolderIsNeverUsed) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to plant another user's folder";
  struct place_case {
    const char* what;
    shared_place place;
    bool shared_expected;
  };
  const place_case cases[] = {
      {"missing", shared_place::missing, true},
      {"this user's own", shared_place::own, true},
      {"another user's", shared_place::another_users, false},
      {"another user's, open to all", shared_place::another_users_open_to_all, false},
      {"this user's, open to all", shared_place::own_open_to_all, false},
      {"a link to a folder of this user's", shared_place::link_to_own, false},
  };
  for (const auto& c : cases) {
    test_support::temp_app_dir home;
    const int result = test_support::run_in_child([&] { return choose_with(c.place, home.path(), c.shared_expected); });
    if (result == 10) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(result, 0) << c.what;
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

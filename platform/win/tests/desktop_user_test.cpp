/*
 * Runs the desktop-user lookup as root against layouts built inside
 * test_support::run_with_private_sessions. Each test makes display sockets, logind records or
 * processes of another account, then calls win::find_desktop_user and compares a text report of
 * its result. desktop_user_after writes that report to a file inside the callback and reads it
 * back outside. The global `started` list carries processes from start_as to that callback, where
 * they are ended after the lookup. The last test also starts a helper as the found user and checks
 * its uid, directory and display.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/win/core/process.h"
#include "platform/win/tests/process_helper.h"
#include "tests/support/desktop_sessions.h"
#include "tests/support/temp_app_dir.h"

// The desktop user is found from the display's own session, laid out in a mount namespace of the
// test's own; the processes it starts are in a process namespace of its own, or alone (lock
// "desktop_user").
namespace {

using test_support::make_display_socket;
using test_support::other_user;
using test_support::temp_app_dir;
using test_support::third_user;
using test_support::write_logind_record;
using win::testing::copy_helper;

// A file that cannot be opened yields an empty string, because the failed stream copies nothing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Processes a layout started, ended after the look.
std::vector<std::shared_ptr<win::process>> started;

// A process is recorded only when it started, so the cleanup loop never dereferences a null
// pointer.
std::shared_ptr<win::process> start_as(uid_t uid, const std::filesystem::path& helper,
                                       std::vector<std::string> environment) {
  auto process = win::start_process(
      {win::make_command_line({helper.string(), "sleep"}), true, {}, win::desktop_user{uid, uid, std::move(environment)}});
  if (process) started.push_back(process);
  return process;
}

// The desktop user as found after `lay_out` made the machine's sessions: "uid=<uid>" and the
// environment, one variable a line; "none" when there is none.
std::string desktop_user_after(const std::function<bool()>& lay_out) {
  temp_app_dir dir;
  const auto report = dir.file("user.txt");
  // The layout, the lookup and the cleanup all run inside the callback so they see the private
  // sessions. Status 2 means the layout failed, and 0 means a report was written.
  const int status = test_support::run_with_private_sessions([&] {
    const bool laid_out = lay_out();
    const auto user = laid_out ? win::find_desktop_user() : std::nullopt;
    // Processes are ended only after the lookup, because some layouts need them running while it
    // looks. They are ended even when the layout failed.
    for (const auto& process : started) {
      process->terminate();
      process->wait(10000);
    }
    if (!laid_out) return 2;
    std::ofstream out(report);
    if (!user) {
      out << "none";
      return 0;
    }
    out << "uid=" << user->uid << "\n";
    for (const auto& variable : user->environment) out << variable << "\n";
    return 0;
  });
  // A nonzero status becomes text, so a comparison with the expected report fails visibly instead
  // of reading a stale or empty file.
  return status == 0 ? read_file(report) : "laying out failed (" + std::to_string(status) + ")";
}

class desktop_user_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookups read other accounts' sockets and records and start processes as them, so the
    // suite is skipped unless it runs as root. The directory is opened to everyone so those
    // accounts can reach the helper copy and the files made here.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // The pid in the name keeps concurrent runs from sharing one helper copy.
    helper = copy_helper(dir.path(), "desktop-session-" + std::to_string(getpid()));
  }

  temp_app_dir dir;
  std::filesystem::path helper;
};

TEST_F(desktop_user_test, the_owner_of_the_first_display_is_the_desktop_user_with_an_environment_made_for_them) {
  // The expected environment is built for the account rather than copied from its process: PLANTED
  // is absent. DISPLAY names :7, the lowest of the displays laid out, even though a root display
  // :12 and a third account's :9 also exist.
  const std::string found = desktop_user_after([&] {
    // Later displays do not count, and neither does what a process of the user has set.
    auto process = start_as(other_user, helper, {"DISPLAY=:7", "PLANTED=1"});
    return make_display_socket(7, other_user) && make_display_socket(9, third_user) && make_display_socket(12, 0) &&
           process;
  });
  EXPECT_EQ(found,
            "uid=65534\nHOME=/nonexistent\nUSER=nobody\nLOGNAME=nobody\nSHELL=/usr/sbin/nologin\n"
            "PATH=/usr/local/bin:/usr/bin:/bin\nDISPLAY=:7\n");
}

TEST_F(desktop_user_test, no_desktop_user_without_a_first_display_of_a_users_own) {
  const struct {
    const char* machine;
    std::function<bool()> lay_out;
  } cases[] = {
      {"another account's process with DISPLAY set, no display",
       [&] { return start_as(other_user, helper, {"DISPLAY=:60"}) != nullptr; }},
      {"only root's display", [] { return make_display_socket(0, 0); }},
      {"root's first display, another account's after it",
       [] { return make_display_socket(0, 0) && make_display_socket(60, other_user); }},
      {"a link to a user's socket",
       [] {
         return test_support::make_socket_file("/tmp/.X11-unix/elsewhere", other_user) &&
                symlink("/tmp/.X11-unix/elsewhere", "/tmp/.X11-unix/X7") == 0;
       }},
      {"a socket folder another account made",
       [] { return make_display_socket(7, other_user) && chown(test_support::x_socket_folder, other_user, other_user) == 0; }},
      {"an account with no name",
       [] { return make_display_socket(7, third_user); }},
  };
  // Every layout must give no user. A layout that fails to build reports its status instead, which
  // also fails the comparison.
  for (const auto& c : cases) EXPECT_EQ(desktop_user_after(c.lay_out), "none") << c.machine;
}

TEST_F(desktop_user_test, logind_s_active_seat0_session_decides_with_its_display_and_runtime_folder) {
  const auto runtime = dir.file("runtime");
  std::filesystem::create_directory(runtime);
  // The folder is owned by other_user, and the expectations below require it as the found user's
  // XDG_RUNTIME_DIR.
  chown(runtime.c_str(), other_user, other_user);
  const std::string found = desktop_user_after([&] {
    write_logind_record("seats/seat0", "IS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=65534\n");
    write_logind_record("sessions/c2", "UID=65534\nUSER=nobody\nACTIVE=1\nTYPE=x11\nDISPLAY=:5\n");
    write_logind_record("users/65534", "NAME=nobody\nRUNTIME=" + runtime.string() + "\n");
    // Display sockets do not count where logind tells the session.
    return make_display_socket(1, third_user) && make_display_socket(5, 0);
  });
  EXPECT_NE(found.find("uid=65534\n"), std::string::npos) << found;
  EXPECT_NE(found.find("\nDISPLAY=:5\n"), std::string::npos) << found;
  EXPECT_NE(found.find("\nXDG_RUNTIME_DIR=" + runtime.string() + "\n"), std::string::npos) << found;
}

TEST_F(desktop_user_test, logind_records_another_account_could_have_written_are_not_read) {
  const std::string found = desktop_user_after([&] {
    // The seat record is world-writable, so the lookup is expected to ignore the logind records
    // and fall back to display sockets, where other_user's :7 comes first.
    write_logind_record("seats/seat0", "ACTIVE=c9\n", 0666);
    write_logind_record("sessions/c9", "UID=65533\nDISPLAY=:9\n");
    return make_display_socket(7, other_user) && make_display_socket(9, third_user);
  });
  EXPECT_NE(found.find("uid=65534\n"), std::string::npos) << found;
  EXPECT_NE(found.find("\nDISPLAY=:7\n"), std::string::npos) << found;
}

TEST_F(desktop_user_test, the_session_s_authority_file_is_the_users_own) {
  const auto own = dir.file("own-authority");
  const auto foreign = dir.file("foreign-authority");
  std::ofstream(own) << "cookie";
  std::ofstream(foreign) << "cookie";
  chown(own.c_str(), other_user, other_user);
  chown(foreign.c_str(), third_user, third_user);
  const auto with_authority = [&](const std::filesystem::path& authority) {
    return desktop_user_after([&] {
      // Both calls lay out the same session process and differ only in who owns the authority file
      // that its XAUTHORITY names.
      auto session = start_as(other_user, helper, {"DISPLAY=:7", "XAUTHORITY=" + authority.string()});
      return make_display_socket(7, other_user) && session;
    });
  };
  EXPECT_NE(with_authority(own).find("\nXAUTHORITY=" + own.string() + "\n"), std::string::npos);
  const std::string foreign_found = with_authority(foreign);
  EXPECT_EQ(foreign_found.find("XAUTHORITY="), std::string::npos) << foreign_found;
}

TEST_F(desktop_user_test, starts_as_the_desktop_user_with_their_environment) {
  const auto report = dir.file("report.txt");
  const int status = test_support::run_with_private_sessions([&] {
    if (!make_display_socket(7, other_user)) return 2;
    const auto user = win::find_desktop_user();
    if (!user) return 3;
    const auto child = win::start_process(
        {win::make_command_line({helper.string(), "report", report.string()}), true, dir.path().string(), user});
    return child && child->wait(30000) ? 0 : 4;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(report), "uid=65534\ncwd=" + dir.path().string() + "\ndisplay=:7\n");
}

}  // namespace

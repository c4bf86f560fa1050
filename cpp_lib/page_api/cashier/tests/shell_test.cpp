// The shell layer: opening URLs, starting programs, shortcut files and the wallpaper setting.
#include "platform/win/core/shell.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>

#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/cashier/tests/fake_programs.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/wait_until.h"

namespace zorvik::testing {
namespace {

class shell_test : public test_support::app_dir_test {
 protected:
  // A fake opener that fails is seen failing even when the machine is slow to run it.
  void SetUp() override {
    // Fake programs written into the app folder's bin, such as xdg-open and gsettings, are found
    // on PATH ahead of any real ones.
    prepend_to_path(app_dir.file("bin"));
    // The previous look time is kept so TearDown can restore it.
    default_look = win::set_opener_look(std::chrono::seconds(30));
  }
  void TearDown() override { win::set_opener_look(default_look); }
  path_guard_t path_guard;
  std::chrono::milliseconds default_look{};
};

TEST_F(shell_test, shell_open_passes_the_url_as_one_argument_and_judges_the_exit_status) {
  write_recording_program(app_dir.file("bin/xdg-open"));
  // The URL holds a space, quotes and a semicolon; a single recorded line shows it reached the
  // opener as one argument and not through a shell.
  EXPECT_TRUE(shell_open(L"http://127.0.0.1/a b?x='1';rm -rf /"));
  EXPECT_EQ(recorded_arguments(app_dir.file("bin/xdg-open")), "http://127.0.0.1/a b?x='1';rm -rf /\n");

  // The fake opener now exits with status 3, and a nonzero status makes shell_open return false.
  write_recording_program(app_dir.file("bin/xdg-open"), 3);
  EXPECT_FALSE(shell_open(L"http://127.0.0.1/"));
}

// A socket a library opened without close-on-exec stays out of the opener.
TEST_F(shell_test, shell_open_hands_the_opener_no_descriptor_of_the_program) {
  // Created without SOCK_CLOEXEC, so the descriptor would survive exec unless the spawning code
  // closes it.
  const int inheritable = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inheritable, 0);
  // The fake opener lists its own open descriptors into xdg-open.fds before it exits; a non-empty
  // listing shows it really ran.
  write_recording_program(app_dir.file("bin/xdg-open"), 0, "ls -l /proc/$$/fd > \"$0.fds\"\n");
  EXPECT_TRUE(shell_open(L"http://127.0.0.1/"));
  ::close(inheritable);
  const std::string descriptors = app_dir.read_file("bin/xdg-open.fds");
  EXPECT_NE(descriptors, "");
  EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
}

TEST_F(shell_test, shell_open_does_not_wait_for_an_opener_that_keeps_running) {
  // Without a desktop, xdg-open runs the browser in the foreground.
  write_recording_program(app_dir.file("bin/xdg-open"), 0, "echo $$ > \"$0.pid\"\nexec sleep 120\n");
  // Back to the default look, so shell_open is not held by the 30 s look set in SetUp.
  win::set_opener_look(default_look);
  // Run on another thread so a call that blocks on the opener cannot hang the test itself.
  auto opened = std::async(std::launch::async, [] { return shell_open(L"http://127.0.0.1/"); });
  const bool returned = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  test_support::wait_until([&] { return !app_dir.read_file("bin/xdg-open.pid").empty(); });
  const std::string pid = app_dir.read_file("bin/xdg-open.pid");
  // The opener is killed before any expectation is checked, so a failing check never leaves a 120
  // s sleep behind.
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(returned) << "shell_open waited for the browser";
  EXPECT_TRUE(opened.get());
}

TEST_F(shell_test, shell_open_without_an_opener_fails) {
  ::setenv("PATH", app_dir.file("bin").c_str(), 1);
  EXPECT_FALSE(shell_open(L"http://127.0.0.1/"));
}

TEST_F(shell_test, shell_start_program_runs_the_file_in_its_folder) {
  write_recording_program(app_dir.file("tool/run.sh"), 0, "pwd > \"$0.pwd\"\n");
  // "two words" must arrive as a single argument.
  EXPECT_TRUE(shell_start_program(app_dir.file("tool/run.sh").wstring(), {L"-autorun", L"two words"},
                                  app_dir.file("tool").wstring()));
  // recorded_arguments is given up to 10 s here for the started program to write its record.
  EXPECT_EQ(recorded_arguments(app_dir.file("tool/run.sh"), std::chrono::seconds(10)), "-autorun\ntwo words\n");
  // Compared with the canonical path, so a symlinked temp folder still matches what pwd prints.
  EXPECT_EQ(app_dir.read_file("tool/run.sh.pwd"), std::filesystem::canonical(app_dir.file("tool")).string() + "\n");
  EXPECT_FALSE(shell_start_program(app_dir.file("tool/missing").wstring(), {}, L""));
}

TEST_F(shell_test, shortcut_is_a_desktop_entry_with_quoted_arguments) {
  // Fields in order: target, arguments, description, icon. Inside a quoted argument each quote and
  // dollar sign gets a backslash, which the file's string escaping then doubles, and % is doubled:
  // 7 "$HOME" 100% becomes "7 \\"\\$HOME\\" 100%%". The line feed in the description is written as
  // the two characters \n.
  shell_link_t link{L"/opt/cafe/app cashier", {L"command", L"7 \"$HOME\" 100%"}, L"line one\nline two", L"/opt/i.png"};
  ASSERT_EQ(save_shell_link(link, app_dir.file("game.desktop").wstring()), 0);
  EXPECT_EQ(app_dir.read_file("game.desktop"),
            "[Desktop Entry]\nType=Application\nName=game\n"
            "Exec=\"/opt/cafe/app cashier\" \"command\" \"7 \\\\\"\\\\$HOME\\\\\" 100%%\"\n"
            "Icon=/opt/i.png\nComment=line one\\nline two\nTerminal=false\n");
}

// A Windows shortcut name is no desktop entry to a desktop: ".lnk" becomes ".desktop".
TEST_F(shell_test, shortcut_named_like_a_windows_link_is_written_as_a_desktop_entry) {
  const struct {
    const char* asked;
    const char* written;
  } cases[] = {{"game.lnk", "game.desktop"}, {"网吧.LNK", "网吧.desktop"}, {"tool.desktop", "tool.desktop"},
               {"plain", "plain"},           {"a.lnk.txt", "a.lnk.txt"},   {"x.lnkx", "x.lnkx"}};
  // Only a final .lnk, in any letter case, is replaced by .desktop; a.lnk.txt and x.lnkx keep
  // their names.
  for (const auto& entry : cases) {
    const std::wstring asked = utf8_to_wstring(app_dir.file(entry.asked).string());
    ASSERT_EQ(save_shell_link({L"/opt/cafe/olvane", {}, L"", L"", L""}, asked), 0) << entry.asked;
    EXPECT_TRUE(std::filesystem::is_regular_file(app_dir.file(entry.written))) << entry.asked;
    // When the name was changed, no file may also exist under the requested name.
    if (std::string(entry.asked) != entry.written) {
      EXPECT_FALSE(std::filesystem::exists(app_dir.file(entry.asked))) << entry.asked;
    }
    // Reading back through the requested .lnk name still finds the entry, so the reader applies
    // the same renaming.
    EXPECT_EQ(read_shell_link_target(asked), L"/opt/cafe/olvane") << entry.asked;
  }
  // Name comes from the file name without its extension, so game.lnk yields Name=game.
  EXPECT_NE(app_dir.read_file("game.desktop").find("\nName=game\n"), std::string::npos) << app_dir.read_file("game.desktop");
}

TEST_F(shell_test, shortcut_is_executable_also_when_it_replaces_a_plain_file) {
  app_dir.write_file("tool.desktop", "old");
  // The file starts out readable by all but executable by none; saving over it must still leave it
  // at 0755.
  std::filesystem::permissions(app_dir.file("tool.desktop"), std::filesystem::perms(0644));
  ASSERT_EQ(save_shell_link({L"/x", {}, L"", L""}, app_dir.file("tool.desktop").wstring()), 0);
  EXPECT_EQ(std::filesystem::status(app_dir.file("tool.desktop")).permissions(), std::filesystem::perms(0755));
}

TEST_F(shell_test, shortcut_without_description_or_icon_leaves_them_out) {
  // An empty description and icon leave out the Comment and Icon lines entirely, and a target with
  // no arguments is still quoted.
  ASSERT_EQ(save_shell_link({L"/x", {}, L"", L""}, app_dir.file("plain").wstring()), 0);
  EXPECT_EQ(app_dir.read_file("plain"), "[Desktop Entry]\nType=Application\nName=plain\nExec=\"/x\"\nTerminal=false\n");
}

TEST_F(shell_test, shortcut_target_reads_back_as_written) {
  // Targets with spaces, quotes, $, backticks, %, backslashes and a tab must survive writing and
  // parsing unchanged.
  for (const std::wstring target : {L"/plain", L"/opt/网吧/olvane", L"/opt/a b/\"q\" $x `y` 100%% back\\slash\ttab"}) {
    ASSERT_EQ(save_shell_link({target, {L"command", L"x y"}, L"", L"", L"/opt"}, app_dir.file("t.desktop").wstring()), 0);
    EXPECT_EQ(read_shell_link_target(app_dir.file("t.desktop").wstring()), target) << app_dir.read_file("t.desktop");
  }
  // A hand-written, unquoted Exec gives its first word as the target; the rest, field code %f
  // included, is dropped.
  app_dir.write_file("bare.desktop", "[Desktop Entry]\nName=bare\nExec=/usr/bin/tool --flag %f\n");
  EXPECT_EQ(read_shell_link_target(app_dir.file("bare.desktop").wstring()), L"/usr/bin/tool");
  // No Exec line, or no file at all, yields an empty target.
  app_dir.write_file("none.desktop", "[Desktop Entry]\nName=none\n");
  EXPECT_EQ(read_shell_link_target(app_dir.file("none.desktop").wstring()), L"");
  EXPECT_EQ(read_shell_link_target(app_dir.file("missing.desktop").wstring()), L"");
}

// A FIFO named as a shortcut is no shortcut: reading its target never waits for a writer.
TEST_F(shell_test, a_shortcut_that_is_a_fifo_has_no_target_and_is_never_waited_on) {
  const auto fifo = app_dir.file("fifo.desktop");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto target = std::async(std::launch::async, [&] { return read_shell_link_target(fifo.wstring()); });
  if (target.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer";
    std::ofstream(fifo) << "Exec=/x\n";  // lets the waiting read go on
  }
  EXPECT_EQ(target.get(), L"");
}

TEST_F(shell_test, shortcut_save_failures_are_reported) {
  // An empty path and a path inside a missing folder both fail with ENOENT; the folder is not
  // created.
  EXPECT_EQ(save_shell_link({L"/x", {}, L"", L""}, L""), ENOENT);
  EXPECT_EQ(save_shell_link({L"/x", {}, L"", L""}, app_dir.file("missing/a.desktop").wstring()), ENOENT);
}

TEST_F(shell_test, wallpaper_goes_through_the_background_setting) {
  write_recording_program(app_dir.file("bin/gsettings"));
  app_dir.write_file("pics/桌面 1.png", "png");
  // The picture's name holds a space and non-ASCII characters, which must reach gsettings
  // percent-encoded inside a file URI.
  EXPECT_EQ(set_desktop_wallpaper(utf8_to_wstring(app_dir.file("pics/桌面 1.png").string())), 0);
  const std::string uri = "file://" + app_dir.path().string() + "/pics/%E6%A1%8C%E9%9D%A2%201.png";
  // Two gsettings runs are expected, picture-options first and then picture-uri; stretched is the
  // style when none is given.
  EXPECT_EQ(recorded_arguments(app_dir.file("bin/gsettings")),
            "set\norg.gnome.desktop.background\npicture-options\nstretched\n"
            "set\norg.gnome.desktop.background\npicture-uri\n" + uri + "\n");
}

TEST_F(shell_test, wallpaper_setting_failure_is_its_exit_status) {
  // The fake gsettings exits with status 4, and that status becomes the return value.
  write_recording_program(app_dir.file("bin/gsettings"), 4);
  EXPECT_EQ(set_desktop_wallpaper(L"/tmp/x.png"), 4);
}

// A settings program that never ends (its service hangs) fails the call instead of holding it.
TEST_F(shell_test, a_wallpaper_setting_that_never_ends_fails_in_time) {
  // The fake settings program sleeps for 60 s, longer than the 30 s the test allows the call.
  write_recording_program(app_dir.file("bin/gsettings"), 0, "exec sleep 60\n");
  auto set = std::async(std::launch::async, [] { return set_desktop_wallpaper(L"/tmp/x.png"); });
  ASSERT_EQ(set.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the call waited for the program";
  EXPECT_EQ(set.get(), ETIMEDOUT);
}

TEST_F(shell_test, wallpaper_style_is_the_picture_option) {
  write_recording_program(app_dir.file("bin/gsettings"));
  EXPECT_EQ(set_desktop_wallpaper(L"/tmp/x.png", wallpaper_style::tile), 0);
  // wallpaper_style::tile reaches gsettings as the option value wallpaper.
  EXPECT_NE(recorded_arguments(app_dir.file("bin/gsettings")).find("picture-options\nwallpaper\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvik::testing

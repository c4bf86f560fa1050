// Small system helpers: desktop folder, process lookup, hardware address, registry, ANSI text.
#include "app_olvane/page_api/system_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/wait_until.h"

namespace zorvik::testing {
namespace {

class system_utils_test : public test_support::app_dir_test {
 protected:
  test_support::scoped_env home{"HOME", app_dir.file("home").string()};
  test_support::scoped_env config_home{"XDG_CONFIG_HOME", app_dir.file("config").string()};
};

// With no user-dirs file the desktop is $HOME/Desktop. In the file, comment lines are skipped and
// $HOME is expanded, and an absolute value is used as it stands.
TEST_F(system_utils_test, desktop_folder_comes_from_user_dirs_else_home) {
  EXPECT_EQ(wstring_to_utf8(sys_util::get_desktop_path()), app_dir.file("home/Desktop").string());
  app_dir.write_file("config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  EXPECT_EQ(wstring_to_utf8(sys_util::get_desktop_path()), app_dir.file("home/桌面").string());
  app_dir.write_file("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
  EXPECT_EQ(sys_util::get_desktop_path(), L"/srv/desk");
}

// make_desktop_path creates the folder, even with a space and non-ASCII characters in its name. A
// second call on the existing folder succeeds without logging.
TEST_F(system_utils_test, a_missing_desktop_folder_is_made_for_a_shortcut_and_a_failure_logged) {
  std::vector<std::string> lines;
  const logger::log_callback_t log = [&lines](logger::level_t, const std::string& text) { lines.push_back(text); };
  app_dir.write_file("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/新 桌面\"\n");
  EXPECT_EQ(wstring_to_utf8(sys_util::make_desktop_path(log)), app_dir.file("home/新 桌面").string());
  EXPECT_TRUE(std::filesystem::is_directory(app_dir.file("home/新 桌面")));
  EXPECT_EQ(wstring_to_utf8(sys_util::make_desktop_path(log)), app_dir.file("home/新 桌面").string()) << "made again";
  EXPECT_TRUE(lines.empty());

  // A file where the folder should be.
  app_dir.write_file("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/file/Desktop\"\n");
  app_dir.write_file("home/file", "");
  // A file blocking the path gives an empty result and exactly one log line; rfind(text, 0) == 0
  // checks that the line starts with that text.
  EXPECT_EQ(sys_util::make_desktop_path(log), L"");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().rfind("desktop folder " + app_dir.file("home/file/Desktop").string() + " cannot be created: ", 0),
            0u)
      << lines.front();
}

// A copy of /bin/sleep under a mixed-case name is started. The lookup matches the whole name
// ignoring case, and waits because the child may not be listed at once.
TEST_F(system_utils_test, process_id_by_whole_name_ignoring_case) {
  std::filesystem::create_directories(app_dir.file("bin"));
  std::filesystem::copy_file("/bin/sleep", app_dir.file("bin/SleepyProc"));
  test_support::child_process sleeper({app_dir.file("bin/SleepyProc").string(), "60"});
  ASSERT_TRUE(sleeper.started());
  ASSERT_TRUE(test_support::wait_until([] { return sys_util::find_process_id(L"sleepyproc") != 0; }));
  EXPECT_EQ(sys_util::find_process_id(L"SLEEPYPROC"), static_cast<std::uint32_t>(sleeper.pid()));
  for (const wchar_t* near_miss : {L"SleepyPro", L"SleepyProcs", L"leepyProc", L"SleepyProc "}) {
    EXPECT_EQ(sys_util::find_process_id(near_miss), 0u) << wstring_to_utf8(near_miss);
  }
}

// Neither the tunnel with no address nor the loopback is chosen. The first Ethernet adapter wins
// over the later one, printed as lowercase two-digit hex joined by "-": {0x0A,0xbc,0,1,0xFF,0x2d}
// gives "0a-bc-00-01-ff-2d". No usable adapter gives "0".
TEST_F(system_utils_test, mac_address_of_the_first_adapter_that_has_one) {
  win::adapter loopback{"lo", win::if_type_loopback, true, {0, 0, 0, 0, 0, 0}, {}};
  win::adapter tunnel{"tun0", win::if_type_other, true, {}, {}};
  win::adapter ethernet{"eth0", win::if_type_ethernet, true, {0x0A, 0xbc, 0, 1, 0xFF, 0x2d}, {}};
  win::adapter second{"eth1", win::if_type_ethernet, true, {1, 2, 3, 4, 5, 6}, {}};
  EXPECT_EQ(sys_util::format_mac_address({}), "0");
  EXPECT_EQ(sys_util::format_mac_address({tunnel, loopback}), "0");
  EXPECT_EQ(sys_util::format_mac_address({tunnel, ethernet, second, loopback}), "0a-bc-00-01-ff-2d");
}

// The missing key path is created and the value is stored with the dword type. A key name
// containing a newline makes the write answer false.
TEST_F(system_utils_test, user_dword_creates_its_key) {
  win::registry::set_store_dir(app_dir.file("registry"));
  EXPECT_TRUE(sys_util::write_user_dword("Software\\Cafe\\New", "Count", 0xDEADBEEF));
  std::optional<win::registry::key> key;
  std::optional<win::registry::value> value;
  ASSERT_EQ(win::registry::key::open(win::registry::hive::current_user, "Software\\Cafe\\New",
                                     win::registry::access::read, key),
            win::registry::error_success);
  ASSERT_EQ(key->query("Count", value), win::registry::error_success);
  EXPECT_EQ(value->type, win::registry::value_type::dword);
  EXPECT_EQ(value->number, 0xDEADBEEFu);
  EXPECT_FALSE(sys_util::write_user_dword("Bad\nKey", "Count", 1));
  win::registry::set_store_dir(std::nullopt);
}

// Conversion uses code page 936 whatever the process locale: empty stays empty, and ASCII such as
// " ok" passes through unchanged.
TEST_F(system_utils_test, ansi_text_is_code_page_936) {
  EXPECT_EQ(ansi_to_wide(""), L"");
  EXPECT_EQ(ansi_to_wide("\xc4\xe3\xba\xc3 ok"), L"你好 ok");
}

}  // namespace
}  // namespace zorvik::testing

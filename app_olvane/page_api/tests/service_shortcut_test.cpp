// The café's services pinned to the desktop.
#include "app_olvane/page_api/service_shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/shell.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"

namespace zorvik::testing {
namespace {

// HOME and XDG_CONFIG_HOME point into the temporary folder, so shortcuts land under app_dir. own
// is this test executable, read from /proc/self/exe, which every shortcut's Exec line must name.
class service_shortcut_test : public test_support::app_dir_test {
 protected:
  std::wstring desktop() const { return utf8_to_wstring(app_dir.file("home/Desktop").string()); }
  std::string desktop_file(const std::string& name) const { return app_dir.read_file("home/Desktop/" + name + ".desktop"); }

  test_support::scoped_env home{"HOME", app_dir.file("home").string()};
  test_support::scoped_env config_home{"XDG_CONFIG_HOME", app_dir.file("config").string()};
  service_shortcut_t services{[](int resource) { return L"/opt/olvane/resources/" + std::to_wstring(resource) + L".png"; }};
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").string();
};

// Display-name lookups must match exactly, with no trimming and no prefix match. Key lookups are
// case-sensitive, and an unknown key gives 0. An unknown number, or 0, gives an empty key.
TEST_F(service_shortcut_test, table_lookups) {
  EXPECT_EQ(services.display_names.size(), 11u);
  EXPECT_EQ(services.service_numbers.size(), 11u);
  EXPECT_EQ(services.key_for_display_name(L"留言板"), L"msg_board");
  EXPECT_EQ(services.key_for_display_name(L"在线奖励"), L"online_rewards");
  for (const wchar_t* near_miss : {L"留言板 ", L" 留言板", L"留言", L""}) {
    EXPECT_EQ(services.key_for_display_name(near_miss), L"");
  }
  EXPECT_EQ(services.number_for_key(L"reward_waiter"), -207);
  EXPECT_EQ(services.number_for_key(L"REWARD_WAITER"), 0);
  EXPECT_EQ(services.key_for_number(-195), L"msg_board");
  EXPECT_EQ(services.key_for_number(-197), L"");
  EXPECT_EQ(services.key_for_number(0), L"");
}

TEST_F(service_shortcut_test, shortcut_starts_this_program_with_the_service_command) {
  std::filesystem::create_directories(app_dir.file("home/Desktop"));
  // The older entry is longer than the new one, so the exact comparison shows the file is replaced
  // as a whole rather than overwritten from the start.
  app_dir.write_file("home/Desktop/留言板.desktop", "an older entry that is much longer than the new one would be ......");
  ASSERT_TRUE(services.create_shortcut(L"留言板", desktop()));
  // Path is the executable's folder without a trailing slash.
  const std::string folder = std::filesystem::path(own).parent_path().string();
  EXPECT_EQ(desktop_file("留言板"),
            "[Desktop Entry]\nType=Application\nName=留言板\n"
            "Exec=\"" + own + "\" \"command\" \"msg_board\"\nPath=" + folder + "\n"
            "Icon=/opt/olvane/resources/195.png\nComment=留言板\nTerminal=false\n");
}

// Only display names make shortcuts; a service key or a near miss writes nothing. An empty folder
// or a folder that does not exist also gives false.
TEST_F(service_shortcut_test, unknown_names_empty_folders_and_failed_saves_give_false) {
  std::filesystem::create_directories(app_dir.file("home/Desktop"));
  for (const wchar_t* near_miss : {L"留言板 ", L"Msg_board", L"msg_board"}) {
    EXPECT_FALSE(services.create_shortcut(near_miss, desktop())) << wstring_to_utf8(near_miss);
  }
  EXPECT_TRUE(std::filesystem::is_empty(app_dir.file("home/Desktop")));
  EXPECT_FALSE(services.create_shortcut(L"留言板", L""));
  EXPECT_FALSE(services.create_shortcut(L"留言板", desktop() + L"/missing"));
}

// Only entries whose program is this executable are deleted. A listed name with no file is skipped
// quietly, and unlisted entries stay.
TEST_F(service_shortcut_test, delete_removes_only_links_to_this_program) {
  std::filesystem::create_directories(app_dir.file("home/Desktop"));
  ASSERT_TRUE(services.create_shortcut(L"网吧公告", desktop()));
  ASSERT_TRUE(services.create_shortcut(L"呼叫网管", desktop()));
  // save_shell_link answers 0 on success. This entry's program is a different path from own, so it
  // must survive the delete.
  ASSERT_EQ(save_shell_link({utf8_to_wstring(own + "-other"), {L"command", L"msg_board"}, L"", L"", L""},
                            desktop() + L"/留言板.desktop"),
            0);
  delete_service_shortcuts({L"网吧公告", L"留言板", L"活动中心"});
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("home/Desktop/网吧公告.desktop")));
  EXPECT_TRUE(std::filesystem::exists(app_dir.file("home/Desktop/留言板.desktop"))) << "another program's link";
  EXPECT_TRUE(std::filesystem::exists(app_dir.file("home/Desktop/呼叫网管.desktop"))) << "not asked for";
}

}  // namespace
}  // namespace zorvik::testing

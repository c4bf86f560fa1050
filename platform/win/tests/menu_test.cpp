// Menus from the resource table on both backends, and the headless pop-up's chooser.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/windows.h"

namespace {

// Resource id of the menu and the command ids of its three items.
constexpr WORD tray_menu = 146;
constexpr UINT id_quit = 32771;
constexpr UINT id_small = 32784;
constexpr UINT id_large = 32785;

// Registers a menu whose only pop-up holds the three items in this order.
void add_tray_menu() {
  win::add_menu_resource(tray_menu, L"菜单",
                         {{id_small, L"切换小屏模式"}, {id_large, L"切换大屏模式"}, {id_quit, L"退出"}});
}

// Extracts the command ids so item lists can be compared as plain vectors.
std::vector<UINT> commands_of(const std::vector<win::menu_item>& items) {
  std::vector<UINT> commands;
  for (const auto& item : items) commands.push_back(item.command);
  return commands;
}

template <class Backend>
class menu_test : public backend_contract::gui_thread_test<Backend> {};
// Each typed test runs once per backend listed in both_backends.
TYPED_TEST_SUITE(menu_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(menu_test, a_loaded_menu_holds_its_pop_up_and_deletes_by_command_or_position) {
  add_tray_menu();
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(tray_menu));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  // The loaded menu has one pop-up, so index 1 has none.
  EXPECT_EQ(GetSubMenu(menu, 1), nullptr);
  EXPECT_EQ(GetSubMenu(popup, 0), nullptr) << "an item is no pop-up";

  EXPECT_TRUE(DeleteMenu(popup, id_small, MF_BYCOMMAND));
  EXPECT_FALSE(DeleteMenu(popup, id_small, MF_BYCOMMAND)) << "already gone";
  // Deleting by command on the top menu finds the item inside its pop-up.
  EXPECT_TRUE(DeleteMenu(menu, id_large, MF_BYCOMMAND)) << "found in the pop-up";
  // After two deletions the pop-up has one item left, so position 5 does not exist.
  EXPECT_FALSE(DeleteMenu(popup, 5, MF_BYPOSITION));

  // Another load is a fresh copy.
  HMENU second = LoadMenuW(nullptr, MAKEINTRESOURCEW(tray_menu));
  ASSERT_NE(second, nullptr);
  // The second copy still has the large-screen item that was deleted from the first copy.
  EXPECT_TRUE(DeleteMenu(GetSubMenu(second, 0), id_large, MF_BYCOMMAND));

  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
  // The pop-up was destroyed with its parent, so destroying it separately fails.
  EXPECT_FALSE(DestroyMenu(popup)) << "destroyed with its menu";
  EXPECT_TRUE(DestroyMenu(second));
}

TYPED_TEST(menu_test, an_unknown_menu_does_not_load_and_an_empty_pop_up_is_not_shown) {
  SetLastError(0);
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(999)), nullptr);
  // An unknown id fails with ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A string that spells the number does not find the resource.
  EXPECT_EQ(LoadMenuW(nullptr, L"146"), nullptr) << "names are numbers";

  add_tray_menu();
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(tray_menu));
  HMENU popup = GetSubMenu(menu, 0);
  for (UINT id : {id_small, id_large, id_quit}) ASSERT_TRUE(DeleteMenu(popup, id, MF_BYCOMMAND));
  // With all three items deleted, the pop-up offers nothing and the call returns 0.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(TrackPopupMenu(nullptr, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  DestroyMenu(menu);
}

class headless_menu_test : public test_support::gui_thread_test {
 protected:
  // Clears the chooser so one test's lambda, which captures its locals, is not used by a later
  // test.
  void TearDown() override {
    win::set_headless_menu_chooser(nullptr);
    gui_thread_test::TearDown();
  }
};

TEST_F(headless_menu_test, the_chooser_sees_the_items_offered_and_its_answer_is_returned_or_posted) {
  add_tray_menu();
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(tray_menu));
  HMENU popup = GetSubMenu(menu, 0);
  // The chooser should then see only the large-screen and quit items.
  ASSERT_TRUE(DeleteMenu(popup, id_small, MF_BYCOMMAND));
  std::vector<win::menu_item> offered;
  win::set_headless_menu_chooser([&](const std::vector<win::menu_item>& items) {
    offered = items;
    return id_quit;
  });
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND owner = windows.create(received, WM_COMMAND);

  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 20, 0, owner, nullptr),
            static_cast<BOOL>(id_quit));
  EXPECT_EQ(commands_of(offered), (std::vector<UINT>{id_large, id_quit}));
  EXPECT_EQ(offered[0].text, L"切换大屏模式");
  win::pump_messages();
  // Pumping shows that nothing was posted to the owner in that case.
  EXPECT_TRUE(received.empty()) << "a returned command is not posted";

  // Without TPM_RETURNCMD, the call returns TRUE and the command is posted to the owner as
  // WM_COMMAND.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 10, 20, 0, owner, nullptr), TRUE);
  win::pump_messages();
  EXPECT_EQ(received, (std::vector<shell_test::received_message>{{WM_COMMAND, id_quit, 0}}));

  win::set_headless_menu_chooser(nullptr);
  // With no chooser, the menu counts as dismissed and 0 is returned.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0) << "dismissed";
  DestroyMenu(menu);
}

}  // namespace

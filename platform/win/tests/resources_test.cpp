// Icons and WM_SETICON on both backends, and the taskbar list.
#include <gtest/gtest.h>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/test_pictures.h"
#include "platform/win/windows.h"

namespace {

// Resource number the program's icon is registered under for every test; 191 and 192 serve below
// as numbers with no icon.
constexpr WORD program_icon = 190;
// Packed as 0xRRGGBBAA: the rgba bytes checked below read 0x20, 0x80, 0xC0, 0xFF.
constexpr std::uint32_t blue = 0x2080C0FF;

template <class Backend>
class resources_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    // A skipped backend registers no icon and creates no window.
    if (this->IsSkipped()) return;
    // Registered afresh before each test as a 48 x 48 PNG, so the replacement the sharing test
    // makes does not carry over.
    ASSERT_TRUE(win::add_icon_resource(program_icon, test_pictures::png(48, 48, blue)));
    window = windows.create(received);
  }
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND window = nullptr;
};
TYPED_TEST_SUITE(resources_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(resources_test, icons_load_at_the_default_size_or_scaled_and_die_once) {
  HICON full = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(program_icon));
  ASSERT_NE(full, nullptr);
  HICON tray = nullptr;
  // The scaled load is a handle of its own, apart from the default-size one.
  ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), 24, 24, &tray), S_OK);
  ASSERT_NE(tray, full);

  const auto full_picture = win::picture_of(full);
  const auto tray_picture = win::picture_of(tray);
  ASSERT_TRUE(full_picture && tray_picture);
  EXPECT_EQ(full_picture->width, default_icon_size);
  EXPECT_EQ(full_picture->height, default_icon_size);
  EXPECT_EQ(tray_picture->width, 24);
  EXPECT_EQ(tray_picture->rgba.size(), 24u * 24 * 4);
  EXPECT_EQ((std::vector<std::uint8_t>(tray_picture->rgba.begin(), tray_picture->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x20, 0x80, 0xC0, 0xFF}));

  // A scaled icon belongs to its caller: the first DestroyIcon succeeds, the second fails, and no
  // picture is left behind it.
  EXPECT_TRUE(DestroyIcon(tray));
  EXPECT_FALSE(DestroyIcon(tray));
  EXPECT_FALSE(win::picture_of(tray));
}

// Every dialog loads the program's icon: each load answers the one shared icon, not a new picture.
TYPED_TEST(resources_test, load_icon_shares_one_icon_for_each_resource_for_good) {
  HICON first = LoadIconW(nullptr, MAKEINTRESOURCEW(program_icon));
  ASSERT_NE(first, nullptr);
  // A hundred loads all give back the first handle.
  for (int load = 0; load < 100; ++load) ASSERT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(program_icon)), first);
  // Destroying the shared icon reports success, yet the icon stays alive.
  EXPECT_TRUE(DestroyIcon(first));
  EXPECT_TRUE(win::picture_of(first)) << "a shared icon stays for its other holders";

  HICON scaled = nullptr;
  ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), 48, 48, &scaled), S_OK);
  EXPECT_NE(scaled, first) << "scaled icons are the caller's own";
  DestroyIcon(scaled);

  // Registering the number again with a red picture makes the next load a new handle with the new
  // pixels.
  ASSERT_TRUE(win::add_icon_resource(program_icon, test_pictures::png(48, 48, 0xFF0000FF)));
  HICON replaced = LoadIconW(nullptr, MAKEINTRESOURCEW(program_icon));
  ASSERT_NE(replaced, first);
  EXPECT_EQ(win::picture_of(replaced)->rgba[0], 0xFF);
}

TYPED_TEST(resources_test, unknown_icons_bad_sizes_and_pictures_that_do_not_decode_are_refused) {
  // Cleared first, so the error read next can only come from the failing load.
  SetLastError(0);
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(191)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // Preset to a non-null value to show that a failed load writes nullptr back.
  HICON icon = reinterpret_cast<HICON>(1);
  EXPECT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(191), 24, 24, &icon), E_FAIL);
  EXPECT_EQ(icon, nullptr);
  // Zero, negative, 257 and very large sizes are refused; with 256 x 1 accepted below, each side
  // must lie from 1 to 256.
  for (const auto& [cx, cy] : std::vector<std::pair<int, int>>{{0, 24}, {24, -1}, {257, 24}, {1 << 30, 1 << 30}}) {
    EXPECT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), cx, cy, &icon), E_FAIL) << cx;
  }
  EXPECT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), 256, 1, &icon), S_OK);
  DestroyIcon(icon);
  // Without a place to write the handle, the load fails.
  EXPECT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), 24, 24, nullptr), E_FAIL);

  // Bytes that are not a PNG, and empty bytes, are refused, and the number stays without an icon.
  EXPECT_FALSE(win::add_icon_resource(192, {'n', 'o', 't', ' ', 'p', 'n', 'g'}));
  EXPECT_FALSE(win::add_icon_resource(192, {}));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(192)), nullptr);
}

TYPED_TEST(resources_test, wm_seticon_keeps_a_small_and_a_big_icon_and_answers_the_previous_one) {
  HICON small = nullptr;
  ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(program_icon), 16, 16, &small), S_OK);
  HICON big = LoadIconW(nullptr, MAKEINTRESOURCEW(program_icon));
  ShowWindow(this->window, SW_SHOW);
  // Each slot answers the icon it held before; an empty slot answers 0.
  EXPECT_EQ(SendMessageW(this->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageW(this->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageW(this->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(small)),
            reinterpret_cast<LRESULT>(big));
  // Setting 0 empties the small slot and gives back the icon it held.
  EXPECT_EQ(SendMessageW(this->window, WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  DestroyIcon(small);
  DestroyIcon(big);
}

TYPED_TEST(resources_test, the_taskbar_list_removes_a_windows_tab) {
  ITaskbarList* list = win::create_taskbar_list();
  // HrInit is called before DeleteTab.
  ASSERT_EQ(list->HrInit(), S_OK);
  EXPECT_FALSE(win::taskbar_tab_deleted(this->window));
  EXPECT_EQ(list->DeleteTab(this->window), S_OK);
  EXPECT_TRUE(win::taskbar_tab_deleted(this->window));
  // A handle that names no window of the test is refused.
  EXPECT_EQ(list->DeleteTab(reinterpret_cast<HWND>(0x7FFFFF)), E_FAIL);
  // Release answering 0 means this was the list's last reference.
  EXPECT_EQ(list->Release(), 0u);
}

}  // namespace

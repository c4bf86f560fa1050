// Tray icons on both backends: the table Shell_NotifyIconW keeps, the callback message of a
// click, and "TaskbarCreated" for a new tray manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/test_pictures.h"
#include "platform/win/windows.h"

namespace {

using shell_test::received_message;

// The callback message the tray posts. The recording window logs it with wParam (the icon id) and
// lParam (the mouse message).
constexpr UINT tray_notify = WM_USER + 11;
constexpr UINT icon_id = 101;
constexpr WORD icon_resource = 190;

// The flags decide which of these fields NIM_ADD and NIM_MODIFY take over, as the first test
// checks.
NOTIFYICONDATAW icon_data(HWND window, UINT flags, HICON icon, const wchar_t* tip) {
  NOTIFYICONDATAW data;
  data.cbSize = 956;
  data.hWnd = window;
  data.uID = icon_id;
  data.uFlags = flags;
  data.uCallbackMessage = tray_notify;
  data.hIcon = icon;
  std::wcsncpy(data.szTip, tip, std::size(data.szTip) - 1);
  return data;
}

// The fixture runs once per backend. SetUp stops if the base skipped; otherwise it registers a 32
// × 32 PNG as icon resource 190, loads it scaled to 24 × 24, and creates one recording window that
// logs into received.
template <class Backend>
class tray_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  using base = backend_contract::gui_thread_test<Backend>;
  void SetUp() override {
    base::SetUp();
    if (this->IsSkipped()) return;
    ASSERT_TRUE(win::add_icon_resource(icon_resource, test_pictures::png(32, 32, 0x2080C0FF)));
    ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(icon_resource), 24, 24, &icon), S_OK);
    windows.emplace();
    window = windows->create(received);
  }
  void TearDown() override {
    base::TearDown();
    windows.reset();
    DestroyIcon(icon);
  }

  HICON icon = nullptr;
  // Held in an optional so the windows are made only after the base SetUp, and are dropped during
  // TearDown before the icon is destroyed.
  std::optional<shell_test::recording_windows> windows;
  HWND window = nullptr;
  std::vector<received_message> received;
};
TYPED_TEST_SUITE(tray_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(tray_test, add_modify_and_delete_keep_the_fields_the_flags_name) {
  auto data = icon_data(this->window, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO, this->icon, L"收银台");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // Only one icon may exist per window and id, so the second add must fail.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "one icon per window and id";
  auto added = win::tray_icon(this->window, icon_id);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->icon, this->icon);
  EXPECT_EQ(added->tip, L"收银台");
  EXPECT_EQ(added->callback_message, tray_notify);

  // The blink: no picture, another tip.
  data.hIcon = nullptr;
  std::wcscpy(data.szTip, L"有新消息");
  // NIF_ICON is still set, so the null hIcon clears the stored picture instead of being skipped.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->icon, nullptr);
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->tip, L"有新消息");

  // Fields the flags leave out stay.
  auto tip_only = icon_data(this->window, NIF_TIP, this->icon, L"收银台");
  // Only NIF_TIP is set, so the zero callback message and the icon in tip_only must be ignored:
  // the table keeps tray_notify and the null picture.
  tip_only.uCallbackMessage = 0;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip_only));
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->icon, nullptr);
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->callback_message, tray_notify);

  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(win::tray_icon(this->window, icon_id));
  // Once deleted, the icon is unknown, so a second delete and a modify both fail.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TYPED_TEST(tray_test, refuses_a_dead_window_and_an_unknown_command_and_dies_with_its_window) {
  auto data = icon_data(this->window, NIF_ICON | NIF_TIP, this->icon, L"tip");
  // A command outside the NIM_ set and a null data pointer both fail before the table is touched.
  EXPECT_FALSE(Shell_NotifyIconW(7, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  // Destroying the window removes its icons, and a handle that no longer names a window cannot add
  // one.
  ASSERT_TRUE(DestroyWindow(this->window));
  EXPECT_FALSE(win::tray_icon(this->window, icon_id));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "the window is gone";
}

TYPED_TEST(tray_test, a_tip_without_an_end_mark_is_cut_at_its_field) {
  auto data = icon_data(this->window, NIF_TIP, nullptr, L"");
  // The tip is filled to the end with no zero mark. The stored tip stops at the field's 128
  // characters instead of reading past it.
  std::fill(std::begin(data.szTip), std::end(data.szTip), L'x');
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->tip, std::wstring(128, L'x'));
}

TYPED_TEST(tray_test, a_click_posts_the_callback_message_with_the_id_and_the_mouse_message) {
  auto data = icon_data(this->window, NIF_MESSAGE | NIF_ICON, this->icon, L"");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  win::tray_icon_clicked(this->window, icon_id, WM_LBUTTONDBLCLK);
  win::tray_icon_clicked(this->window, icon_id, WM_RBUTTONUP);
  // Clicking an id that has no icon must post nothing.
  win::tray_icon_clicked(this->window, icon_id + 1, WM_RBUTTONUP);  // no such icon
  ASSERT_TRUE(this->pump_until([&] { return this->received.size() >= 2; }));
  // One more pump after the first two arrive lets a stray third message reach received, where the
  // exact comparison catches it.
  win::pump_messages();
  EXPECT_EQ(this->received, (std::vector<received_message>{{tray_notify, icon_id, WM_LBUTTONDBLCLK},
                                                          {tray_notify, icon_id, WM_RBUTTONUP}}));
}

TYPED_TEST(tray_test, a_new_tray_manager_forgets_the_icons_and_sends_taskbar_created_to_every_top_level_window) {
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbar_created, 0u);
  std::vector<received_message> hidden_received;
  std::vector<received_message> child_received;
  // This second top-level window is never shown, and the next one is a child of this->window.
  HWND hidden = this->windows->create(hidden_received);
  this->windows->create(child_received, WM_USER, this->window, WS_CHILD);
  ShowWindow(this->window, SW_SHOW);
  auto blinking = icon_data(this->window, NIF_MESSAGE | NIF_ICON | NIF_TIP, nullptr, L"有新消息");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &blinking));

  // This acts as a new tray manager appearing. The icon table is emptied, and each top-level
  // window gets the registered TaskbarCreated message with wParam and lParam 0.
  win::tray_manager_started();
  EXPECT_FALSE(win::tray_icon(this->window, icon_id)) << "the new tray knows no icon";
  ASSERT_TRUE(this->pump_until([&] { return !this->received.empty() && !hidden_received.empty(); }));
  // The extra pump drains any duplicate broadcast, so the comparison with once shows it was sent
  // exactly one time.
  win::pump_messages();
  const std::vector<received_message> once{{taskbar_created, 0, 0}};
  EXPECT_EQ(this->received, once);
  EXPECT_EQ(hidden_received, once) << "hidden windows too";
  // Child windows get no broadcast, and the hidden window survives it.
  EXPECT_TRUE(child_received.empty()) << "top-level windows only";
  EXPECT_TRUE(IsWindow(hidden));

  // The answer to "TaskbarCreated": the icon added again as it was first added.
  auto normal = icon_data(this->window, NIF_MESSAGE | NIF_ICON | NIF_TIP, this->icon, L"收银台");
  // The table was emptied, so the same window and id can be added again, this time with the real
  // icon and tip.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &normal));
  EXPECT_EQ(win::tray_icon(this->window, icon_id)->tip, L"收银台");
}

}  // namespace

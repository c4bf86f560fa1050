// Tray icons on X with a tray manager: docking, clicks through XTest, the picture, and a tray
// manager that starts again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/test_pictures.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

using shell_test::received_message;

constexpr UINT tray_notify = WM_USER + 11;
constexpr UINT icon_id = 101;
constexpr WORD icon_resource = 190;
constexpr unsigned long icon_colour = 0x2080C0;

// The tray manager of the tests, started at once.
class tray_manager {
 public:
  // The constructor blocks on the first line the child prints. Only a line starting "ready " sets
  // window_, from the number after that six-character prefix: "ready 4194305" gives 4194305. Any
  // other first line leaves window_ at None, so ready() is false. std::stoul throws when no digits
  // follow the prefix.
  tray_manager() : process_({TRAY_MANAGER}) {
    const std::string line = process_.read_line();
    if (line.starts_with("ready ")) window_ = std::stoul(line.substr(6));
  }
  bool ready() const { return window_ != None; }
  // Whether the X window is docked in this tray.
  bool holds(const test_support::x11_screen& screen, Window icon) const {
    // An icon counts as docked here only when its X window is a direct child of the window the
    // manager announced.
    return screen.parent_of(icon) == window_;
  }

 private:
  // process_ is declared before window_, so the child is already running when the constructor body
  // reads its first line. Each manager lives only as long as its tray_manager object.
  test_support::child_process process_;
  Window window_ = None;
};

class tray_x11_test : public test_support::gui_thread_test {
 protected:
  tray_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    // The picture's colour is icon_colour with 0xFF appended, 0x2080C0FF. The first test expects
    // the screen to read back 0x2080C0 at the icon's centre. The resource must exist before
    // LoadIconWithScaleDown below looks it up by the same number.
    ASSERT_TRUE(win::add_icon_resource(icon_resource, test_pictures::png(32, 32, icon_colour << 8 | 0xFF)));
    ASSERT_EQ(LoadIconWithScaleDown(nullptr, MAKEINTRESOURCEW(icon_resource), 24, 24, &icon), S_OK);
    window = windows.create(received);
    // As a program does: the icon added again whenever a new tray asks for it.
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // The procedure lives in a shared_ptr because the lambda has to call the procedure that
    // subclass_window returns, and that is only known after the lambda is built.
    auto previous = std::make_shared<win::window_procedure>();
    *previous = win::subclass_window(window, [this, taskbar_created, previous](HWND w, UINT message, WPARAM wparam,
                                                                              LPARAM lparam) {
      // After re-adding the icon, the message is still passed on, so the recording window stores
      // TaskbarCreated. The second test waits for exactly that.
      if (message == taskbar_created) add_icon();
      return (*previous)(w, message, wparam, lparam);
    });
  }
  void TearDown() override {
    gui_thread_test::TearDown();
    DestroyIcon(icon);
  }

  void add_icon() {
    auto shown = data(icon);
    // The result is ignored. Without a tray manager, the second test still finds a record for the
    // icon, only not embedded.
    Shell_NotifyIconW(NIM_ADD, &shown);
  }

  NOTIFYICONDATAW data(HICON shown) const {
    NOTIFYICONDATAW data;
    data.hWnd = window;
    data.uID = icon_id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // Mouse events on the icon come back to the window as this message. received_one matches them
    // as {tray_notify, icon_id, mouse message}.
    data.uCallbackMessage = tray_notify;
    data.hIcon = shown;
    std::wcscpy(data.szTip, L"收银台");
    return data;
  }

  // The icon's X window once it is docked, 0 when it does not dock.
  unsigned long docked_window() {
    unsigned long x_window = 0;
    // x_window is assigned inside the predicate, so the last polled value is returned. When
    // pump_until gives up, that value is 0.
    pump_until([&] { return (x_window = win::tray_icon_x_window(window, icon_id)) != 0; });
    return x_window;
  }

  std::optional<test_support::x11_screen::placement> icon_place(unsigned long x_window) {
    std::optional<test_support::x11_screen::placement> place;
    pump_until([&] {
      place = screen.placement_of(x_window);
      // The last placement polled is returned even if it never became viewable or wider than 1.
      // Callers only check that one exists.
      return place && place->viewable && place->width > 1;
    });
    return place;
  }

  void click(const test_support::x11_screen::placement& place, unsigned button, int times) {
    // The pointer goes to the centre: x 10 and width 24 give 22.
    screen.move_pointer(place.x + static_cast<int>(place.width) / 2, place.y + static_cast<int>(place.height) / 2);
    for (int i = 0; i < times; ++i) {
      // Each press and release pair is one click. Two clicks of button 1 are expected to arrive as
      // WM_LBUTTONDBLCLK, and one click of button 3 as WM_RBUTTONUP.
      XTestFakeButtonEvent(screen.display(), button, True, CurrentTime);
      XTestFakeButtonEvent(screen.display(), button, False, CurrentTime);
    }
    // Without the flush, the fake events could stay in Xlib's buffer and never reach the server
    // while the test pumps.
    XFlush(screen.display());
  }

  bool received_one(const received_message& expected) {
    // The whole recorded list is searched, so messages from earlier steps also match. The second
    // test clears received before each start for that reason.
    return pump_until([&] { return std::find(received.begin(), received.end(), expected) != received.end(); });
  }

  test_support::x11_screen screen;
  shell_test::recording_windows windows;
  HWND window = nullptr;
  std::vector<received_message> received;
  HICON icon = nullptr;
};

TEST_F(tray_x11_test, the_icon_docks_shows_its_picture_and_reports_clicks) {
  tray_manager manager;
  ASSERT_TRUE(manager.ready());
  add_icon();
  const unsigned long x_window = docked_window();
  ASSERT_NE(x_window, 0u);
  EXPECT_TRUE(manager.holds(screen, x_window));
  EXPECT_TRUE(win::tray_icon(window, icon_id)->embedded);
  const auto place = icon_place(x_window);
  ASSERT_TRUE(place);
  const int centre_x = place->x + static_cast<int>(place->width) / 2;
  const int centre_y = place->y + static_cast<int>(place->height) / 2;
  EXPECT_TRUE(pump_until([&] { return screen.pixel(centre_x, centre_y) == icon_colour; }));

  click(*place, 1, 2);
  EXPECT_TRUE(received_one({tray_notify, icon_id, WM_LBUTTONDBLCLK}));
  click(*place, 3, 1);
  EXPECT_TRUE(received_one({tray_notify, icon_id, WM_RBUTTONUP}));

  auto blank = data(nullptr);
  // NIM_MODIFY with a null icon clears the picture. The next two checks expect the icon to keep
  // its X window.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &blank));
  EXPECT_TRUE(pump_until([&] { return screen.pixel(centre_x, centre_y) != icon_colour; }))
      << "a null icon shows no picture";
  EXPECT_EQ(win::tray_icon_x_window(window, icon_id), x_window) << "and keeps its place";
}

TEST_F(tray_x11_test, without_a_tray_manager_the_icon_is_unseen_and_each_new_manager_asks_for_it_again) {
  // Registering the same name again returns the same number that SetUp's subclass reacts to.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  add_icon();
  win::pump_messages();
  EXPECT_FALSE(win::tray_icon(window, icon_id)->embedded);
  EXPECT_EQ(win::tray_icon_x_window(window, icon_id), 0u);

  // A fresh manager is started twice, and each is destroyed at the end of its pass. Each start
  // must announce TaskbarCreated, and the subclass's re-add must dock the icon in that manager.
  for (int start = 0; start < 2; ++start) {
    received.clear();
    tray_manager manager;
    ASSERT_TRUE(manager.ready());
    ASSERT_TRUE(received_one({taskbar_created, 0, 0})) << "start " << start;
    const unsigned long x_window = docked_window();
    EXPECT_NE(x_window, 0u) << "start " << start;
    EXPECT_TRUE(manager.holds(screen, x_window)) << "start " << start;
  }
}

}  // namespace

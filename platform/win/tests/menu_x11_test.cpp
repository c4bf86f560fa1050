// The pop-up menu on X, driven as a user does: keys and clicks through XTest while the menu
// holds the keyboard.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/tests/nested_loop_work.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/wait_until.h"

namespace {

constexpr WORD tray_menu = 146;
constexpr UINT id_quit = 32771;
constexpr UINT id_small = 32784;
constexpr UINT id_large = 32785;

// Waits up to 20 s until a pop-up holds the keyboard (another client cannot grab it).
void wait_for_a_popup(Display* display) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const int grabbed =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (grabbed == AlreadyGrabbed) return;
    if (grabbed == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Once a pop-up holds the keyboard, runs `act` on a connection of its own; looks for the pop-up
// once `ready` (when given) holds.
class user_at_menu {
 public:
  explicit user_at_menu(std::function<void(test_support::x11_screen&)> act,
                        std::shared_future<void> ready = {})
      : thread_([act = std::move(act), ready] {
          if (ready.valid()) ready.wait();
          test_support::x11_screen screen;
          wait_for_a_popup(screen.display());
          act(screen);
        }) {}
  ~user_at_menu() { thread_.join(); }

 private:
  std::thread thread_;
};

void press_keys(test_support::x11_screen& screen, const std::vector<KeySym>& keys) {
  for (KeySym key : keys) {
    const KeyCode code = XKeysymToKeycode(screen.display(), key);
    XTestFakeKeyEvent(screen.display(), code, True, CurrentTime);
    XTestFakeKeyEvent(screen.display(), code, False, CurrentTime);
    XSync(screen.display(), False);
  }
}

class menu_x11_test : public test_support::gui_thread_test {
 protected:
  menu_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
  void SetUp() override {
    gui_thread_test::SetUp();
    if (IsSkipped()) return;
    win::add_menu_resource(tray_menu, L"菜单",
                           {{id_small, L"切换小屏模式"}, {id_large, L"切换大屏模式"}, {id_quit, L"退出"}});
    menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(tray_menu));
    ASSERT_NE(menu, nullptr);
  }
  void TearDown() override {
    DestroyMenu(menu);
    gui_thread_test::TearDown();
  }
  UINT track() {
    return static_cast<UINT>(
        TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, 100, 100, 0, nullptr, nullptr));
  }
  HMENU menu = nullptr;
};

TEST_F(menu_x11_test, arrow_keys_and_return_choose_an_item_and_escape_dismisses) {
  struct key_case {
    std::vector<KeySym> keys;
    UINT chosen;
  };
  const std::vector<key_case> cases = {
      {{XK_Down, XK_Return}, id_small},
      {{XK_Down, XK_Down, XK_Down, XK_Return}, id_quit},
      {{XK_Down, XK_Escape}, 0},
  };
  for (const auto& c : cases) {
    user_at_menu user([&](test_support::x11_screen& screen) { press_keys(screen, c.keys); });
    EXPECT_EQ(track(), c.chosen) << "after " << c.keys.size() << " keys";
  }
}

TEST_F(menu_x11_test, a_deleted_item_is_not_offered_and_a_click_outside_dismisses) {
  ASSERT_TRUE(DeleteMenu(GetSubMenu(menu, 0), id_small, MF_BYCOMMAND));
  {
    user_at_menu user([](test_support::x11_screen& screen) { press_keys(screen, {XK_Down, XK_Return}); });
    EXPECT_EQ(track(), id_large);
  }
  user_at_menu user([](test_support::x11_screen& screen) {
    screen.move_pointer(5, 5);
    screen.press_left(true);
    screen.press_left(false);
  });
  EXPECT_EQ(track(), 0u);
}

// The shown pop-up menus: viewable override-redirect windows below the root.
std::vector<test_support::x11_screen::placement> shown_menus(test_support::x11_screen& screen) {
  Display* display = screen.display();
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  std::vector<test_support::x11_screen::placement> menus;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return menus;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || !attributes.override_redirect) continue;
    // GTK keeps a 10x10 helper window off screen; a menu is larger.
    if (const auto place = screen.placement_of(children[i]); place && place->viewable && place->height > 10)
      menus.push_back(*place);
  }
  if (children) XFree(children);
  return menus;
}

TEST_F(menu_x11_test, a_menu_at_the_bottom_right_corner_opens_above_and_left_of_the_point) {
  test_support::x11_screen screen;
  const int right = DisplayWidth(screen.display(), DefaultScreen(screen.display())) - 2;
  const int bottom = DisplayHeight(screen.display(), DefaultScreen(screen.display())) - 2;
  std::vector<test_support::x11_screen::placement> menus;
  {
    user_at_menu user([&](test_support::x11_screen& user_screen) {
      test_support::wait_until([&] { return !(menus = shown_menus(user_screen)).empty(); }, std::chrono::seconds(10));
      press_keys(user_screen, {XK_Escape});
    });
    EXPECT_EQ(TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, right, bottom, 0, nullptr, nullptr),
              0);
  }
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_LE(menus[0].x + static_cast<int>(menus[0].width), right) << "the whole menu lies left of the point";
  EXPECT_LE(menus[0].y + static_cast<int>(menus[0].height), bottom) << "and above it, none of it scrolled away";
  EXPECT_GE(menus[0].y, 0);
}

// The tray icon's callback message opens its menu from the GUI queue's own work; the queue's
// sent calls, posted closures and timers run while that menu is up.
TEST_F(menu_x11_test, the_queue_runs_while_a_menu_opened_from_its_work_is_up) {
  std::vector<std::string> undone{"nothing tried"};
  UINT chosen = 99;
  {
    user_at_menu user([&](test_support::x11_screen& screen) {
      undone = shell_test::queue_work_left_undone();
      press_keys(screen, {XK_Escape});
    });
    ASSERT_TRUE(win::post_to_gui_thread([&] {
      chosen = track();
      PostQuitMessage(0);
    }));
    win::run_message_loop();
  }
  EXPECT_EQ(undone, std::vector<std::string>{}) << "waited for the menu to close";
  EXPECT_EQ(chosen, 0u);
}

// A quit ends the menu as dismissed, whoever asks for it and whenever, as a quit ends Windows'
// modal loops: the loop outside then takes it with its code. A menu opened once the loop outside
// took it (during the program's end) ends at once.
TEST_F(menu_x11_test, a_quit_pops_the_menu_down_and_the_loop_outside_takes_it) {
  enum class asked { while_up, before, taken_before };
  struct quit_case {
    const char* name;
    asked when;
    std::function<void()> ask;  // while the menu is up
  };
  const quit_case cases[] = {
      {"asked from another thread while the menu is up", asked::while_up, [] { PostQuitMessage(4); }},
      {"asked by the queue's own work while the menu is up", asked::while_up,
       [] { win::post_to_gui_thread([] { PostQuitMessage(4); }); }},
      {"waiting when the menu opens", asked::before, nullptr},
      {"taken by the loop outside before the menu opens", asked::taken_before, nullptr},
  };
  for (const auto& quit : cases) {
    SCOPED_TRACE(quit.name);
    restart_gui_thread();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> returned{false};
    std::atomic<bool> dismissed_by_user{false};
    UINT chosen = 99;
    // The user asks for the quit, then dismisses a menu still up 20 s later.
    std::thread user([&] {
      test_support::x11_screen screen;
      if (quit.ask) {
        wait_for_a_popup(screen.display());
        quit.ask();
      }
      if (!test_support::wait_until([&] { return returned.load(); }, std::chrono::seconds(20))) {
        press_keys(screen, {XK_Escape});
        dismissed_by_user = true;
      }
    });
    const auto open_menu = [&] {
      if (quit.when == asked::before) PostQuitMessage(4);
      chosen = track();
      returned = true;
    };
    if (quit.when == asked::taken_before) {
      EXPECT_TRUE(win::post_to_gui_thread([] { PostQuitMessage(4); }));
      EXPECT_EQ(win::run_message_loop(), 4);
      open_menu();
    } else {
      EXPECT_TRUE(win::post_to_gui_thread(open_menu));
      EXPECT_EQ(win::run_message_loop(), 4);
    }
    user.join();
    EXPECT_FALSE(dismissed_by_user) << "the menu stayed up";
    EXPECT_EQ(chosen, 0u);
  }
}

TEST_F(menu_x11_test, a_menu_waits_a_moment_for_a_keyboard_another_client_holds) {
  std::promise<void> grabbed;
  std::promise<void> released;
  std::thread other_client([&] {
    test_support::x11_screen screen;
    Display* display = screen.display();
    XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(display, False);
    grabbed.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    released.set_value();
  });
  grabbed.get_future().wait();
  user_at_menu user([](test_support::x11_screen& screen) { press_keys(screen, {XK_Down, XK_Return}); },
                    released.get_future().share());
  EXPECT_EQ(track(), id_small);
  other_client.join();
}

}  // namespace

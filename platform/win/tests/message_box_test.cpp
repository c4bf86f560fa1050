// Message boxes: recorded on the headless backend, modal dialogs on X that Return dismisses,
// before the GUI thread and without a display.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/win/tests/nested_loop_work.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace {

using message_box_test = test_support::gui_thread_test;

TEST_F(message_box_test, headless_boxes_are_recorded_and_answered_ok_from_any_thread) {
  shell_test::recording_windows windows;
  std::vector<shell_test::received_message> received;
  HWND owner = windows.create(received);
  EXPECT_EQ(MessageBoxW(owner, L"你按下了组合键 alt + m", nullptr, MB_OK), IDOK);
  auto other_thread = std::async(std::launch::async, [] {
    return MessageBoxW(nullptr, L"读取配置文件失败", L"收银台", MB_OK);
  });
  ASSERT_TRUE(pump_until([&] { return win::recorded_message_boxes().size() == 2; }));
  EXPECT_EQ(other_thread.get(), IDOK);
  const auto boxes = win::recorded_message_boxes();
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].text, L"你按下了组合键 alt + m");
  EXPECT_EQ(boxes[0].caption, L"");
  EXPECT_EQ(boxes[1].owner, nullptr);
  EXPECT_EQ(boxes[1].text, L"读取配置文件失败");
  EXPECT_EQ(boxes[1].caption, L"收银台");
}

TEST(message_box_without_gui_thread, is_recorded_when_asked_until_a_gui_thread_starts) {
  win::record_message_boxes();
  EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_OK), IDOK);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, L"caption");
  ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "a new record with the GUI thread";
  win::shutdown_gui_thread();
}

// The helper's next line that starts with `start`, past the warnings GTK may write to standard
// error meanwhile; empty when none comes.
std::string next_line_from(test_support::child_process& helper, const std::string& start) {
  for (int skipped = 0; skipped < 100; ++skipped) {
    std::string line = helper.read_line();
    if (line.starts_with(start)) return line;
  }
  return {};
}

// The top-level X window named `name` (the window manager's frames searched too), or None.
Window find_named(Display* display, Window under, const std::string& name) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    char* window_name = nullptr;
    if (XFetchName(display, children[i], &window_name) && window_name) {
      if (name == window_name) found = children[i];
      XFree(window_name);
    }
    if (found == None) found = find_named(display, children[i], name);
  }
  if (children) XFree(children);
  return found;
}

// Waits up to 20 s until the dialog titled `caption` (or GTK's focus window in it) has the
// keyboard focus, which the window manager gives.
void wait_for_focus_on(test_support::x11_screen& screen, const std::string& caption) {
  Display* display = screen.display();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window dialog = find_named(display, DefaultRootWindow(display), caption);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XSetErrorHandler(previous);
    if (dialog != None && (focus == dialog || screen.parent_of(focus) == dialog)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void press_return(test_support::x11_screen& screen) {
  Display* display = screen.display();
  const KeyCode enter = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XSync(display, False);
}

// Once the dialog titled `caption` has the keyboard focus, runs `meanwhile` (when given), then
// presses Return.
std::thread press_return_on(const std::string& caption, std::function<void()> meanwhile = nullptr) {
  return std::thread([caption, meanwhile] {
    test_support::x11_screen screen;
    wait_for_focus_on(screen, caption);
    if (meanwhile) meanwhile();
    press_return(screen);
  });
}

// Asks for a quit (`ask`, once the box titled `caption` has the focus; none: the quit was asked
// before the box), then presses Return on a box not answered (`answered`) 20 s later: whether it
// had to.
std::future<bool> dismiss_a_box_the_quit_left(const std::string& caption, std::function<void()> ask,
                                              const std::atomic<bool>& answered) {
  return std::async(std::launch::async, [caption, ask, &answered] {
    test_support::x11_screen screen;
    if (ask) {
      wait_for_focus_on(screen, caption);
      ask();
    }
    if (test_support::wait_until([&] { return answered.load(); }, std::chrono::seconds(20))) return false;
    press_return(screen);
    return true;
  });
}

class message_box_x11_test : public test_support::gui_thread_test {
 protected:
  message_box_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}
};

TEST_F(message_box_x11_test, a_modal_dialog_titled_with_the_caption_is_dismissed_by_return) {
  std::thread user = press_return_on("Cashier box");
  EXPECT_EQ(MessageBoxW(nullptr, L"你按下了组合键 alt + n", L"Cashier box", MB_OK), IDOK);
  user.join();
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "shown, not recorded";
}

// A box opened from the GUI queue's own work (a window's message): the queue's sent calls,
// posted closures and timers run while it is up.
TEST_F(message_box_x11_test, the_queue_runs_while_a_box_opened_from_its_work_is_up) {
  std::vector<std::string> undone{"nothing tried"};
  std::thread user = press_return_on("Queue box", [&] { undone = shell_test::queue_work_left_undone(); });
  int answer = 0;
  ASSERT_TRUE(win::post_to_gui_thread([&] {
    answer = MessageBoxW(nullptr, L"打印机缺纸", L"Queue box", MB_OK);
    PostQuitMessage(0);
  }));
  win::run_message_loop();
  user.join();
  EXPECT_EQ(undone, std::vector<std::string>{}) << "waited for the box to close";
  EXPECT_EQ(answer, IDOK);
}

// A quit answers the box as cancelled, whoever asks for it and whenever, as a quit ends Windows'
// modal loops: the loop outside then takes it with its code. A box opened once the loop outside
// took it (during the program's end) is answered at once.
TEST_F(message_box_x11_test, a_quit_ends_the_box_as_cancelled_and_the_loop_outside_takes_it) {
  enum class asked { while_up, before, taken_before };
  struct quit_case {
    const char* name;
    asked when;
    std::function<void()> ask;  // while the box is up
  };
  const quit_case cases[] = {
      {"asked from another thread while the box is up", asked::while_up, [] { PostQuitMessage(4); }},
      {"asked by the queue's own work while the box is up", asked::while_up,
       [] { win::post_to_gui_thread([] { PostQuitMessage(4); }); }},
      {"waiting when the box opens", asked::before, nullptr},
      {"taken by the loop outside before the box opens", asked::taken_before, nullptr},
  };
  for (const auto& quit : cases) {
    SCOPED_TRACE(quit.name);
    restart_gui_thread();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<bool> answered{false};
    auto dismissed_by_user = dismiss_a_box_the_quit_left("Quit box", quit.ask, answered);
    int answer = 0;
    const auto open_box = [&] {
      if (quit.when == asked::before) PostQuitMessage(4);
      answer = MessageBoxW(nullptr, L"打印机缺纸", L"Quit box", MB_OK);
      answered = true;
    };
    if (quit.when == asked::taken_before) {
      ASSERT_TRUE(win::post_to_gui_thread([] { PostQuitMessage(4); }));
      EXPECT_EQ(win::run_message_loop(), 4);
      open_box();
    } else {
      ASSERT_TRUE(win::post_to_gui_thread(open_box));
      EXPECT_EQ(win::run_message_loop(), 4);
    }
    EXPECT_FALSE(dismissed_by_user.get()) << "the box stayed up";
    EXPECT_EQ(answer, IDCANCEL);
  }
}

TEST(message_box_before_gui_thread, opens_the_display_itself_and_the_gui_thread_starts_afterwards) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  std::thread user = press_return_on("Before the GUI thread");
  test_support::child_process helper({MESSAGE_BOX_HELPER, "config broken", "Before the GUI thread"});
  EXPECT_EQ(next_line_from(helper, "answer"), "answer 1");
  user.join();
  EXPECT_EQ(next_line_from(helper, "gui thread"), "gui thread 1");
  EXPECT_EQ(helper.wait(), 0);
}

// A start-up box (no GUI thread yet) of a program that catches the quit signals: a signal
// answers it as cancelled.
TEST(message_box_before_gui_thread, a_quit_signal_answers_it_as_cancelled) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  test_support::child_process helper({MESSAGE_BOX_HELPER, "config broken", "Quit before the GUI thread", "signals"});
  std::atomic<bool> answered{false};
  auto dismissed_by_user = dismiss_a_box_the_quit_left(
      "Quit before the GUI thread", [&helper] { helper.kill(SIGTERM); }, answered);
  const std::string answer = next_line_from(helper, "answer");
  answered = true;
  EXPECT_EQ(answer, "answer 2");
  EXPECT_FALSE(dismissed_by_user.get()) << "the box stayed up";
  EXPECT_EQ(next_line_from(helper, "gui thread"), "gui thread 1");
  EXPECT_EQ(helper.wait(), 0);
}

TEST(message_box_before_gui_thread, without_a_display_writes_caption_and_text_to_standard_error) {
  test_support::scoped_env no_display("DISPLAY", "");
  test_support::child_process helper({MESSAGE_BOX_HELPER, "config broken", "Cashier"});
  EXPECT_EQ(next_line_from(helper, "Cashier"), "Cashier: config broken");
  EXPECT_EQ(next_line_from(helper, "answer"), "answer 1");
  EXPECT_EQ(next_line_from(helper, "gui thread"), "gui thread 0");
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace

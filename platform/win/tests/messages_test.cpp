// Messages on the headless backend: posting order, cross-thread sends, timers, quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/win/detail/display_lost.h"
#include "platform/win/detail/gui_queue.h"
#include "platform/win/gui_thread.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

using namespace std::chrono_literals;

// A GUI-thread fixture with one window of class "MessagesTest"; its subclass procedure logs each
// message with its wparam and the handling thread, and answers WM_USER with wparam doubled, so a
// send of 21 returns 42 and a send of 50 returns 100.
class messages_test : public test_support::gui_thread_test {
 protected:
  void SetUp() override {
    gui_thread_test::SetUp();
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"MessagesTest";
    RegisterClassExW(&window_class);
    window = CreateWindowExW(0, L"MessagesTest", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(window, nullptr);
    // The procedure runs before DefWindowProcW for every message, so `received` also collects
    // messages the window gets during creation and destruction.
    win::subclass_window(window, [this](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      received.push_back({message, wparam});
      handled_on = std::this_thread::get_id();
      if (message == WM_USER) return static_cast<LRESULT>(wparam * 2);
      return DefWindowProcW(w, message, wparam, lparam);
    });
  }
  void TearDown() override {
    gui_thread_test::TearDown();
    UnregisterClassW(L"MessagesTest", nullptr);
  }
  // WM_TIMER and the other system messages lie below WM_USER, so this filter leaves only the
  // messages the tests send or post.
  std::vector<std::pair<UINT, WPARAM>> user_messages() const {
    std::vector<std::pair<UINT, WPARAM>> result;
    for (const auto& entry : received) {
      if (entry.first >= WM_USER) result.push_back(entry);
    }
    return result;
  }

  HWND window = nullptr;
  std::vector<std::pair<UINT, WPARAM>> received;
  std::atomic<std::thread::id> handled_on{};
};

// A hundred posts from another thread stay queued until this thread pumps, then arrive in posting
// order; `handled_on` matching this thread shows the test thread is the GUI thread.
TEST_F(messages_test, posted_messages_arrive_in_order_on_the_gui_thread) {
  std::thread poster([this] {
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER + 1, i, 0));
  });
  poster.join();
  EXPECT_TRUE(user_messages().empty()) << "posting never calls the procedure directly";
  pump_until([this] { return user_messages().size() == 100; });
  const auto got = user_messages();
  ASSERT_EQ(got.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(got[i].second, i);
  EXPECT_EQ(handled_on.load(), std::this_thread::get_id());
}

TEST_F(messages_test, messages_for_a_window_destroyed_meanwhile_are_dropped) {
  // The message is queued while the window exists; after DestroyWindow the pump must drop it
  // rather than deliver it.
  PostMessageW(window, WM_USER + 1, 1, 0);
  DestroyWindow(window);
  // Cleared after DestroyWindow so messages delivered during destruction do not count.
  received.clear();
  win::pump_messages();
  EXPECT_TRUE(user_messages().empty());
  EXPECT_FALSE(PostMessageW(window, WM_USER + 1, 2, 0));
}

TEST_F(messages_test, send_on_the_gui_thread_is_a_direct_call) {
  // No pump runs, yet the result and the log are already there: a send on the GUI thread calls the
  // procedure at once.
  EXPECT_EQ(SendMessageW(window, WM_USER, 21, 0), 42);
  EXPECT_EQ(received.back().first, WM_USER);
}

TEST_F(messages_test, send_from_another_thread_waits_for_the_gui_thread_and_returns_its_result) {
  std::atomic<bool> returned{false};
  auto result = std::async(std::launch::async, [&] {
    const LRESULT value = SendMessageW(window, WM_USER, 50, 0);
    returned = true;
    return value;
  });
  // Gives the sender time to finish if it did not block; it must still be waiting because nothing
  // has pumped.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned) << "the sender must wait while the GUI thread has not run";
  ASSERT_TRUE(pump_until([&] { return returned.load(); }));
  EXPECT_EQ(result.get(), 100);
  EXPECT_EQ(handled_on.load(), std::this_thread::get_id());
}

TEST_F(messages_test, sent_messages_go_before_posted_ones) {
  PostMessageW(window, WM_USER + 1, 1, 0);
  auto sender = std::async(std::launch::async, [this] { return SendMessageW(window, WM_USER, 5, 0); });
  while (win::detail::gui_queue::instance().sends_waiting() == 0) std::this_thread::sleep_for(1ms);
  pump_until([&] { return user_messages().size() == 2; });
  EXPECT_EQ(sender.get(), 10);
  const auto got = user_messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, WM_USER);
  EXPECT_EQ(got[1].first, WM_USER + 1);
}

TEST_F(messages_test, send_timeout_gives_up_and_the_message_is_not_handled_later) {
  DWORD_PTR result = 99;
  auto sender = std::async(std::launch::async, [&] {
    // With no pump running, the 50 ms timeout expires: the call returns 0 and leaves `result` at
    // 99.
    return SendMessageTimeoutW(window, WM_USER, 1, 0, SMTO_BLOCK, 50, &result);
  });
  EXPECT_EQ(sender.get(), 0);
  EXPECT_EQ(result, 99u);
  // Pumping after the timeout must not deliver the abandoned send.
  win::pump_messages();
  EXPECT_TRUE(user_messages().empty());

  // With pumping and a 10 s limit, the send is answered: 4 doubled gives 8.
  auto answered = std::async(std::launch::async, [&] {
    return SendMessageTimeoutW(window, WM_USER, 4, 0, SMTO_BLOCK, 10000, &result);
  });
  pump_until([&] { return !user_messages().empty(); });
  EXPECT_NE(answered.get(), 0);
  EXPECT_EQ(result, 8u);
}

TEST_F(messages_test, shutdown_releases_waiting_senders_and_later_sends_fail_at_once) {
  // The sender blocks until shutdown, which must wake it with 0; sends and posts after shutdown
  // fail at once.
  auto sender = std::async(std::launch::async, [this] { return SendMessageW(window, WM_USER, 3, 0); });
  while (win::detail::gui_queue::instance().sends_waiting() == 0) std::this_thread::sleep_for(1ms);
  win::shutdown_gui_thread();
  EXPECT_EQ(sender.get(), 0);
  auto late = std::async(std::launch::async, [this] { return SendMessageW(window, WM_USER, 3, 0); });
  EXPECT_EQ(late.get(), 0);
  EXPECT_FALSE(win::post_to_gui_thread([] {}));
}

TEST_F(messages_test, send_to_a_missing_window_returns_zero) {
  auto sender = std::async(std::launch::async, [] {
    // A handle no window was given; the cross-thread send returns 0 instead of waiting.
    return SendMessageW(reinterpret_cast<HWND>(0x7FFFFFF0), WM_USER, 3, 0);
  });
  EXPECT_EQ(sender.get(), 0);
}

// The fake clock advances only when the test moves `now`, so each pump sees an exact time.
TEST_F(messages_test, timers_fire_on_the_pumped_loop_by_the_gui_clock) {
  auto now = std::chrono::steady_clock::now();
  win::set_gui_clock([&now] { return now; });
  const auto timer_count = [this] {
    return std::count_if(received.begin(), received.end(), [](const auto& entry) {
      return entry.first == WM_TIMER && entry.second == 5;
    });
  };
  ASSERT_EQ(SetTimer(window, 5, 100, nullptr), 5u);
  win::pump_messages();
  EXPECT_EQ(timer_count(), 0);
  now += 100ms;
  win::pump_messages();
  EXPECT_EQ(timer_count(), 1);
  // At 450 ms three intervals have passed since the start, yet only one more WM_TIMER arrives.
  now += 350ms;
  win::pump_messages();
  EXPECT_EQ(timer_count(), 2) << "a late timer fires once, not once per missed interval";
  // Resetting id 5 to 1000 ms at 450 ms restarts it, so nothing fires by 550 ms.
  SetTimer(window, 5, 1000, nullptr);
  now += 100ms;
  win::pump_messages();
  EXPECT_EQ(timer_count(), 2) << "setting an existing id restarts it with the new interval";
  EXPECT_TRUE(KillTimer(window, 5));
  now += 5000ms;
  win::pump_messages();
  EXPECT_EQ(timer_count(), 2);
  win::set_gui_clock(nullptr);
}

// The task posted from another thread is due at 5000 ms, the one from this thread at 1000 ms; at
// 4999 ms only "sooner" has run.
TEST_F(messages_test, a_delayed_task_runs_once_when_its_time_has_come_on_the_gui_clock) {
  auto now = std::chrono::steady_clock::now();
  win::set_gui_clock([&now] { return now; });
  std::vector<std::string> ran;
  std::thread poster([&ran] { win::post_to_gui_thread_after(5000ms, [&ran] { ran.push_back("later"); }); });
  poster.join();
  ASSERT_TRUE(win::post_to_gui_thread_after(1000ms, [&ran] { ran.push_back("sooner"); }));
  ASSERT_EQ(SetTimer(nullptr, 0, 10000, nullptr) != 0, true) << "thread timers keep their own ids";
  now += 4999ms;
  win::pump_messages();
  EXPECT_EQ(ran, std::vector<std::string>{"sooner"});
  now += 1ms;
  win::pump_messages();
  // Another 20 s pass without "later" running again, so a delayed task runs once.
  now += 20000ms;
  win::pump_messages();
  EXPECT_EQ(ran, (std::vector<std::string>{"sooner", "later"}));
  win::set_gui_clock(nullptr);
}

TEST_F(messages_test, a_delayed_task_without_a_gui_thread_is_dropped) {
  // With no GUI thread, a delayed post is refused instead of kept.
  win::shutdown_gui_thread();
  EXPECT_FALSE(win::post_to_gui_thread_after(1ms, [] {}));
  // A headless GUI thread is started again before the fixture's TearDown runs.
  ASSERT_TRUE(win::init_gui_thread(win::gui_backend::headless));
}

TEST_F(messages_test, message_loop_runs_until_quit_and_returns_the_code) {
  // The posted message is handled before the quit closure posted after it, and the loop returns
  // the quit code 7.
  std::thread other([this] {
    PostMessageW(window, WM_USER + 1, 1, 0);
    win::post_to_gui_thread([] { PostQuitMessage(7); });
  });
  EXPECT_EQ(win::run_message_loop(), 7);
  other.join();
  EXPECT_EQ(user_messages().size(), 1u);
}

TEST_F(messages_test, closures_run_on_the_gui_thread_and_report_it) {
  EXPECT_TRUE(win::on_gui_thread());
  std::atomic<bool> on_gui{false};
  std::atomic<bool> elsewhere{true};
  std::thread other([&] {
    elsewhere = win::on_gui_thread();
    win::post_to_gui_thread([&] { on_gui = win::on_gui_thread(); });
  });
  other.join();
  EXPECT_FALSE(elsewhere);
  pump_until([&] { return on_gui.load(); });
  EXPECT_TRUE(on_gui);
  // A second init fails while a GUI thread is running.
  EXPECT_FALSE(win::init_gui_thread(win::gui_backend::headless)) << "one GUI thread only";
}

// Two threads meet the lost display while the handler waits for good: the process still ends,
// with status 1.
TEST(display_lost_test, a_handler_that_never_returns_still_ends_the_process_with_status_1) {
  // The "threadsafe" style re-executes the test binary for the death test rather than only forking
  // the current process, which matters because the statement starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        win::set_display_lost_handler([] {
          // The handler sleeps forever, so only the code around it can end the process; one call
          // on a detached thread and one here still give exit status 1.
          for (;;) std::this_thread::sleep_for(1h);
        });
        std::thread([] { win::detail::end_on_lost_display(); }).detach();
        win::detail::end_on_lost_display();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace

// Messages between processes: FindWindowW, sends, posts and WM_COPYDATA to a helper process.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "platform/win/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

class cross_process_test : public test_support::gui_thread_test {
 protected:
  // Starts a helper serving a window of `class_name`; returns its handle.
  HWND start_helper(const std::string& class_name, const std::string& title = "Helper") {
    helper = std::make_unique<test_support::child_process>(std::vector<std::string>{
        WINDOW_HELPER, (folder.path() / "session").string(), "serve", class_name, title});
    const std::string line = helper->read_line();
    if (!line.starts_with("ready ")) return nullptr;
    return reinterpret_cast<HWND>(std::stoull(line.substr(6)));
  }
  // A send from the GUI thread blocks it, so tests send from another thread as well.
  template <class Call>
  auto off_gui_thread(Call call) {
    return std::async(std::launch::async, call).get();
  }
  std::unique_ptr<test_support::child_process> helper;
};

TEST_F(cross_process_test, find_window_sees_windows_of_other_processes_by_class_and_title) {
  HWND remote = start_helper("kTRNLOL_NOTIFY_1", "Monitor");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(FindWindowW(L"kTRNLOL_NOTIFY_1", nullptr), remote);
  EXPECT_EQ(FindWindowW(L"ktrnlol_notify_1", L"monitor"), remote);
  EXPECT_EQ(FindWindowW(nullptr, L"Monitor"), remote);
  EXPECT_EQ(FindWindowW(L"kTRNLOL_NOTIFY_1", L"Other"), nullptr);
  EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
  DWORD process = 0;
  GetWindowThreadProcessId(remote, &process);
  EXPECT_EQ(process, static_cast<DWORD>(helper->pid()));
  EXPECT_FALSE(IsWindow(remote)) << "IsWindow speaks for this process's windows";
}

TEST_F(cross_process_test, sends_return_the_other_process_result_and_posts_arrive) {
  HWND remote = start_helper("CrossSend");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(SendMessageW(remote, WM_USER, 5, 0), 15) << "from the GUI thread";
  EXPECT_EQ(off_gui_thread([&] { return SendMessageW(remote, WM_USER, 6, 0); }), 18);
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutW(remote, WM_USER, 2, 0, SMTO_BLOCK, 30000, &result), 0);
  EXPECT_EQ(result, 6u);
  EXPECT_TRUE(PostMessageW(remote, WM_USER + 1, 9, 0));
  EXPECT_EQ(helper->read_line(), "posted 9");
}

TEST_F(cross_process_test, copy_data_carries_the_tag_and_every_byte) {
  HWND remote = start_helper("CrossCopy");
  ASSERT_NE(remote, nullptr);
  const std::string text = "{\"id\":1} 文本";
  std::string bytes = text + '\0';
  COPYDATASTRUCT data{1001, static_cast<DWORD>(bytes.size()), bytes.data()};
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_BLOCK, 30000, &result),
            0);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(helper->read_line(),
            "copydata 1001 " + std::to_string(bytes.size()) + " " + text + "\\0");
  EXPECT_FALSE(PostMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)))
      << "data behind a pointer cannot be posted";
}

TEST_F(cross_process_test, a_send_back_while_the_gui_thread_waits_is_handled) {
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) return static_cast<LRESULT>(wparam + 100);
    return DefWindowProcW(window, message, wparam, lparam);
  };
  window_class.lpszClassName = L"CrossBackLocal";
  RegisterClassExW(&window_class);
  HWND local = CreateWindowExW(0, L"CrossBackLocal", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
  HWND remote = start_helper("CrossBack");
  ASSERT_NE(remote, nullptr);
  // The helper's procedure sends WM_USER back to `local` while this GUI thread waits.
  EXPECT_EQ(SendMessageW(remote, WM_USER + 2, 0, reinterpret_cast<LPARAM>(local)), 107);
  EXPECT_EQ(helper->read_line(), "answer 107");
}

TEST_F(cross_process_test, a_window_of_an_ended_process_fails_at_once) {
  HWND remote = start_helper("CrossEnded");
  ASSERT_NE(remote, nullptr);
  helper->kill(SIGKILL);
  helper->wait();
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(remote, WM_USER, 1, 0, SMTO_BLOCK, 60000, &result), 0);
  EXPECT_EQ(SendMessageW(remote, WM_USER, 1, 0), 0);
  EXPECT_FALSE(PostMessageW(remote, WM_USER, 1, 0));
  EXPECT_EQ(FindWindowW(L"CrossEnded", nullptr), nullptr);
}

TEST_F(cross_process_test, a_process_whose_window_closed_says_so) {
  HWND remote = start_helper("CrossClosed");
  ASSERT_NE(remote, nullptr);
  helper->close_stdin();  // the helper closes its window and ends
  EXPECT_EQ(helper->wait(), 0);
  EXPECT_EQ(SendMessageW(remote, WM_USER, 1, 0), 0);
}

}  // namespace

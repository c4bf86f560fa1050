// The window table on both backends: tree, lookup, destroy order, geometry, z-order.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/windows.h"
#include "platform/win/tests/backend_contract.h"

namespace {

// Every message a window of the test class receives, in order.
struct message_log {
  std::vector<std::pair<HWND, UINT>> entries;
  bool saw(HWND window, UINT message) const {
    return std::find(entries.begin(), entries.end(), std::make_pair(window, message)) !=
           entries.end();
  }
};
// The window procedure is a plain function, so it reaches the running fixture's log through this
// pointer. While it is null, messages are not recorded.
message_log* current_log = nullptr;
// The value WM_CREATE returns. The fixture resets it to 0 for each test, and -1 makes creation
// fail.
LRESULT create_result = 0;

// Records each message in `current_log` when one is set. It then answers WM_CREATE with
// `create_result` and passes every other message to DefWindowProcW, so default handling such as
// WM_CLOSE destroying the window comes from there.
LRESULT CALLBACK_logging(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (current_log) current_log->entries.emplace_back(window, message);
  if (message == WM_CREATE) return create_result;
  return DefWindowProcW(window, message, wparam, lparam);
}

template <class Backend>
class window_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  using base = backend_contract::gui_thread_test<Backend>;
  // The log pointer is set before the class is registered so that every message of the test's
  // first window is recorded.
  void SetUp() override {
    base::SetUp();
    current_log = &log;
    create_result = 0;
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = CALLBACK_logging;
    window_class.lpszClassName = L"TestWindow";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
  }
  // Clearing the pointer after teardown keeps late messages from writing into the log of a fixture
  // that is gone.
  void TearDown() override {
    base::TearDown();
    UnregisterClassW(L"TestWindow", nullptr);
    current_log = nullptr;
  }
  // Turns edges into a position and a size, e.g. {10, 20, 210, 120} gives x 10, y 20, width 200,
  // height 100. The default rectangle makes a zero-sized window at the origin.
  HWND create(HWND parent, DWORD style = 0, const wchar_t* title = L"", RECT rect = {0, 0, 0, 0},
              DWORD ex_style = 0) {
    return CreateWindowExW(ex_style, L"TestWindow", title, style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                           nullptr, nullptr);
  }
  message_log log;
};
// Each typed test below runs once for each backend.
TYPED_TEST_SUITE(window_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(window_test, parent_owner_and_ancestor_lookup) {
  HWND owner = this->create(nullptr);
  HWND popup = this->create(owner, WS_POPUP);
  HWND overlapped = this->create(owner, WS_OVERLAPPED);
  HWND child = this->create(popup, WS_CHILD);
  HWND grandchild = this->create(child, WS_CHILD);

  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_EQ(GetParent(popup), owner);  // a popup's "parent" is its owner
  // The window is created with `owner` passed as its parent, yet without WS_CHILD or WS_POPUP no
  // parent is reported.
  EXPECT_EQ(GetParent(overlapped), nullptr);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
  EXPECT_EQ(GetAncestor(grandchild, GA_PARENT), child);
  // GA_ROOT climbs only through child links and stops at the popup, while GA_ROOTOWNER goes on
  // through ownership to `owner`.
  EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), popup);
  EXPECT_EQ(GetAncestor(grandchild, GA_ROOTOWNER), owner);
  EXPECT_EQ(GetAncestor(popup, GA_ROOT), popup);
  EXPECT_EQ(GetAncestor(nullptr, GA_ROOT), nullptr);
  EXPECT_EQ(CreateWindowExW(0, L"TestWindow", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr)
      << "a child window needs a parent";
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
}

TYPED_TEST(window_test, destroy_sends_destroy_then_children_then_ncdestroy) {
  HWND top = this->create(nullptr);
  HWND owned = this->create(top, WS_POPUP);
  HWND child = this->create(top, WS_CHILD);
  HWND grandchild = this->create(child, WS_CHILD);
  const UINT timer_id = 7;
  SetTimer(child, timer_id, 10, nullptr);
  // The log is cleared so that only messages caused by DestroyWindow are compared below.
  this->log.entries.clear();

  ASSERT_TRUE(DestroyWindow(top));

  std::vector<std::pair<HWND, UINT>> destroys;
  for (const auto& entry : this->log.entries) {
    if (entry.second == WM_DESTROY || entry.second == WM_NCDESTROY) destroys.push_back(entry);
  }
  // Owned windows are destroyed completely first. Then WM_DESTROY goes down the child tree parent
  // first, and WM_NCDESTROY comes back up it, deepest window first.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY},      {owned, WM_NCDESTROY},     {top, WM_DESTROY},
      {child, WM_DESTROY},      {grandchild, WM_DESTROY},  {grandchild, WM_NCDESTROY},
      {child, WM_NCDESTROY},    {top, WM_NCDESTROY}};
  EXPECT_EQ(destroys, expected);
  for (HWND window : {top, owned, child, grandchild}) EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(KillTimer(child, timer_id)) << "timers die with their window";
  // Destroying a handle twice fails.
  EXPECT_FALSE(DestroyWindow(top));
}

TYPED_TEST(window_test, create_result_minus_one_destroys_the_window) {
  // WM_CREATE answering -1 makes creation return null, yet the half-made window still gets its
  // WM_NCDESTROY and leaves the window table.
  create_result = -1;
  EXPECT_EQ(this->create(nullptr), nullptr);
  ASSERT_FALSE(this->log.entries.empty());
  EXPECT_EQ(this->log.entries.back().second, WM_NCDESTROY);
  EXPECT_TRUE(win::all_windows().empty());
}

// Across 200 creations, a handle must be new each time and fit in 32 bits.
TYPED_TEST(window_test, handles_are_distinct_32_bit_values_never_reused) {
  std::set<HWND> seen;
  for (int i = 0; i < 200; ++i) {
    HWND window = this->create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(seen.insert(window).second);
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(window), 0xFFFFFFFFu);
    // Odd-numbered windows are destroyed so that freed handles exist and could be reused. The set
    // still has to see every handle only once.
    if (i % 2) DestroyWindow(window);
  }
}

TYPED_TEST(window_test, child_rectangles_follow_their_ancestors) {
  // Screen edges add up along the chain. The grandchild's left edge is 100 + 10 + 5 = 115 and its
  // top is 50 + 20 + 5 = 75, and its 10x10 size gives 125 and 85.
  HWND top = this->create(nullptr, 0, L"", {100, 50, 900, 650});
  HWND child = this->create(top, WS_CHILD, L"", {10, 20, 210, 120});
  HWND grandchild = this->create(child, WS_CHILD, L"", {5, 5, 15, 15});

  RECT rect;
  ASSERT_TRUE(GetWindowRect(grandchild, &rect));
  EXPECT_EQ(rect.left, 115);
  EXPECT_EQ(rect.top, 75);
  EXPECT_EQ(rect.right, 125);
  EXPECT_EQ(rect.bottom, 85);

  this->log.entries.clear();
  // The child moves to screen (130, 90), so the grandchild's left edge becomes 130 + 5 = 135 and
  // (135, 95) is its client origin.
  ASSERT_TRUE(MoveWindow(child, 30, 40, 300, 200, TRUE));
  EXPECT_TRUE(this->log.saw(child, WM_MOVE));
  EXPECT_TRUE(this->log.saw(child, WM_SIZE));
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect.right, 300);
  EXPECT_EQ(rect.bottom, 200);
  ASSERT_TRUE(GetWindowRect(grandchild, &rect));
  EXPECT_EQ(rect.left, 135);
  POINT point{135, 95};
  ASSERT_TRUE(ScreenToClient(grandchild, &point));
  EXPECT_EQ(point.x, 0);
  EXPECT_EQ(point.y, 0);

  this->log.entries.clear();
  // With SWP_NOSIZE only WM_MOVE is sent, and the 300x200 size from MoveWindow stays.
  SetWindowPos(child, nullptr, 1, 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(this->log.saw(child, WM_MOVE));
  EXPECT_FALSE(this->log.saw(child, WM_SIZE));
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect.right, 300) << "SWP_NOSIZE keeps the size";
}

TYPED_TEST(window_test, positions_and_sizes_stay_within_what_x_takes) {
  const auto edges = [](HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom};
  };
  // A position of INT_MIN + 1 and a size of INT_MAX go in, along with a negative height.
  HWND top = CreateWindowExW(0, L"TestWindow", L"", WS_POPUP | WS_VISIBLE, 60, INT_MIN + 1, INT_MAX, -5,
                             nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  // Positions are clamped to -32768..32767 and sizes to 0..32767. So top INT_MIN + 1 becomes
  // -32768, width INT_MAX becomes 32767 (right 60 + 32767), and height -5 becomes 0 (bottom equals
  // top).
  EXPECT_EQ(edges(top), (std::vector<LONG>{60, -32768, 60 + 32767, -32768}));
  ASSERT_TRUE(SetWindowPos(top, nullptr, INT_MAX, INT_MAX, INT_MAX, INT_MAX, SWP_NOZORDER));
  // Every value INT_MAX gives x and y 32767 and width and height 32767, so right and bottom are
  // 32767 + 32767 = 65534.
  EXPECT_EQ(edges(top), (std::vector<LONG>{32767, 32767, 65534, 65534}));
  ASSERT_TRUE(MoveWindow(top, INT_MIN, 0, INT_MIN, 100, TRUE));
  // A width of INT_MIN clamps to 0, so right equals the clamped left, -32768.
  EXPECT_EQ(edges(top), (std::vector<LONG>{-32768, 0, -32768, 100}));
}

TYPED_TEST(window_test, visibility_needs_every_ancestor_visible) {
  HWND top = this->create(nullptr);
  HWND child = this->create(top, WS_CHILD | WS_VISIBLE);
  // A child with WS_VISIBLE still counts as hidden while its top-level ancestor is hidden.
  EXPECT_FALSE(IsWindowVisible(child));
  // ShowWindow returns whether the window was visible before, and `top` was not.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(this->log.saw(top, WM_SHOWWINDOW));
  EXPECT_EQ(GetForegroundWindow(), top);
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  // Hiding clears WS_VISIBLE from the style.
  EXPECT_EQ(GetWindowLongW(top, GWL_STYLE) & WS_VISIBLE, 0);

  // Minimizing, maximizing and restoring each clear the other state, as the checks after each call
  // show.
  ShowWindow(top, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(top));
  ShowWindow(top, SW_SHOWMAXIMIZED);
  EXPECT_FALSE(IsIconic(top));
  EXPECT_TRUE(IsZoomed(top));
  ShowWindow(top, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(top));
}

TYPED_TEST(window_test, topmost_windows_stay_above_the_others) {
  HWND a = this->create(nullptr);
  HWND b = this->create(nullptr);
  HWND c = this->create(nullptr);
  // Creation order was a, b, c, so c, the newest, heads the list.
  EXPECT_EQ(GetTopWindow(nullptr), c) << "a new window starts on top";
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_NE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  BringWindowToTop(b);
  // Raising b still leaves it under the topmost window a, so the order is a, b, c.
  EXPECT_EQ(GetTopWindow(nullptr), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
  SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(b, GW_HWNDLAST), b);
  // After a loses topmost and b is sent to the bottom, the order is a, c, b.
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
}

TYPED_TEST(window_test, text_long_values_and_lookup_by_class_and_title) {
  HWND owner = this->create(nullptr);
  HWND top = this->create(nullptr, WS_POPUP, L"First Title");
  wchar_t buffer[6];
  // A six-character buffer holds five characters plus the terminator, so "First Title" is cut to
  // "First" and the count is 5. The class name is cut the same way.
  EXPECT_EQ(GetWindowTextW(top, buffer, 6), 5);
  EXPECT_EQ(std::wstring(buffer), L"First");
  ASSERT_TRUE(SetWindowTextW(top, L"Second"));
  EXPECT_EQ(GetWindowTextLengthW(top), 6);
  EXPECT_EQ(GetClassNameW(top, buffer, 6), 5);

  // SetWindowLongPtrW returns the previous value, which is 0 on a new window.
  EXPECT_EQ(SetWindowLongPtrW(top, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), 1234);
  // GWL_HWNDPARENT on a popup sets its owner.
  SetWindowLongW(top, GWL_HWNDPARENT, static_cast<LONG>(reinterpret_cast<LONG_PTR>(owner)));
  EXPECT_EQ(GetWindow(top, GW_OWNER), owner);

  EXPECT_EQ(FindWindowW(L"testwindow", L"second"), top) << "names compare without case";
  EXPECT_EQ(FindWindowW(nullptr, L"Second"), top);
  EXPECT_EQ(FindWindowW(L"TestWindow", L"Other"), nullptr);
  // The search starts after `top` in z-order. `owner` was created earlier, so it lies below `top`
  // and is found next.
  EXPECT_EQ(FindWindowExW(nullptr, top, L"TestWindow", nullptr), owner);
}

TYPED_TEST(window_test, system_close_destroys_through_wm_close) {
  HWND top = this->create(nullptr);
  // SC_CLOSE reaches DefWindowProcW, which sends WM_CLOSE, and the default handling of that
  // destroys the window.
  SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(this->log.saw(top, WM_CLOSE));
  EXPECT_FALSE(IsWindow(top));
}

TYPED_TEST(window_test, subclassed_procedure_chains_to_the_previous_one) {
  HWND top = this->create(nullptr);
  std::vector<UINT> seen;
  win::window_procedure previous;
  // `previous` is captured by reference. Only messages sent after the assignment use it, so it is
  // set by then.
  previous = win::subclass_window(top, [&](HWND window, UINT message, WPARAM w, LPARAM l) {
    seen.push_back(message);
    if (message == WM_USER) return LRESULT{42};
    return previous(window, message, w, l);
  });
  EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 42);
  SendMessageW(top, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(top)) << "the chained procedure handled WM_CLOSE";
  // No message reached the new procedure before the WM_USER sent to it.
  EXPECT_EQ(seen.front(), WM_USER);
}

TYPED_TEST(window_test, window_changes_from_another_thread_run_on_the_gui_thread) {
  HWND top = this->create(nullptr);
  std::thread::id handled_on;
  win::window_procedure previous = win::subclass_window(top, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SIZE) handled_on = std::this_thread::get_id();
    return previous(w, m, wp, lp);
  });
  bool moved = false;
  // The move is asked for from a second thread while this thread keeps pumping. The join comes
  // after the pump so that the GUI thread can run the change first.
  std::thread other([&] { moved = MoveWindow(top, 1, 2, 30, 40, TRUE); });
  ASSERT_TRUE(this->pump_until([&] { return handled_on != std::thread::id{}; }));
  other.join();
  EXPECT_TRUE(moved);
  EXPECT_EQ(handled_on, std::this_thread::get_id());
  DestroyWindow(top);  // its procedure refers to this test's locals
}

TYPED_TEST(window_test, window_pos_changing_may_keep_the_place_and_changed_tells_the_new_one) {
  HWND window = this->create(nullptr, WS_POPUP, L"", {10, 20, 110, 70});
  bool keep = false;
  std::vector<WINDOWPOS> changed;
  // Passing null returns the current procedure, which the lambda below chains to. The second call
  // replaces null with that lambda.
  auto previous = win::subclass_window(window, nullptr);
  win::subclass_window(window, [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    // Setting both flags in WM_WINDOWPOSCHANGING cancels the change, so no WM_WINDOWPOSCHANGED
    // follows.
    if (message == WM_WINDOWPOSCHANGING && keep) pos->flags |= SWP_NOMOVE | SWP_NOSIZE;
    if (message == WM_WINDOWPOSCHANGED) changed.push_back(*pos);
    return previous(hwnd, message, wparam, lparam);
  });
  struct case_t {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"MoveWindow", [&] { MoveWindow(window, 200, 210, 50, 60, TRUE); }},
      {"the user", [&] { win::detail::record_user_geometry(window, {200, 210, 250, 270}); }},
  };
  for (const auto& c : cases) {
    // Each case starts again from (10, 20) with a 100x50 size.
    MoveWindow(window, 10, 20, 100, 50, TRUE);
    keep = true;
    changed.clear();
    this->log.entries.clear();
    c.change();
    RECT rect;
    GetWindowRect(window, &rect);
    // With `keep` set, both a call and a user-made change leave the edges at 10 and 110.
    EXPECT_EQ(rect.left, 10) << c.what;
    EXPECT_EQ(rect.right, 110) << c.what;
    EXPECT_TRUE(changed.empty()) << c.what;

    keep = false;
    c.change();
    GetWindowRect(window, &rect);
    // Unblocked, the window lands at (200, 210) with a 50x60 size, so the bottom is 270. One
    // WM_WINDOWPOSCHANGED reports x 200 and cy 60.
    EXPECT_EQ(rect.top, 210) << c.what;
    EXPECT_EQ(rect.bottom, 270) << c.what;
    ASSERT_EQ(changed.size(), 1u) << c.what;
    EXPECT_EQ(changed[0].x, 200) << c.what;
    EXPECT_EQ(changed[0].cy, 60) << c.what;
  }
  DestroyWindow(window);  // its procedure refers to this test's locals
}

}  // namespace

// What dialog windows rely on, on both backends: show states and WM_SIZE, state changes from the
// window manager, the focus, the desktop window and owners, deferred positions, mouse-leave
// tracking, WM_SETCURSOR, WM_GETMINMAXINFO, WM_WINDOWPOSCHANGED and WM_ERASEBKGND.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/tests/backend_contract.h"
#include "platform/win/tests/recording_window.h"
#include "platform/win/windows.h"

namespace {

using shell_test::received_message;

// Formats a rectangle as left,top,right,bottom so that failed comparisons print readable
// coordinates; the expected strings below use this form.
std::string describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
         std::to_string(rect.bottom);
}

RECT rect_of(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return rect;
}

// The backend's work area, which maximised windows are expected to fill exactly.
RECT work_area() {
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

// Runs once per backend on the GUI thread. Windows come from recording_windows, and `received`
// collects only the messages each window was asked to watch.
template <class Backend>
class dialog_window_test : public backend_contract::gui_thread_test<Backend> {
 protected:
  // A hidden pop-up at `rect` whose messages `watched` are recorded.
  HWND create(std::vector<UINT> watched, RECT rect = {10, 20, 310, 220}, HWND parent = nullptr) {
    HWND window = windows.create_observed(
        [this, watched](UINT message, WPARAM wparam, LPARAM lparam) {
          if (std::find(watched.begin(), watched.end(), message) != watched.end()) received.push_back({message, wparam, lparam});
        },
        parent);
    // The resize sends messages of its own, so `received` is cleared afterwards and each test
    // starts from an empty record.
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    received.clear();
    return window;
  }
  // Returns what was recorded since the last call and empties the record, so each step compares
  // only its own messages.
  std::vector<received_message> take_received() { return std::exchange(received, {}); }

  shell_test::recording_windows windows;
  std::vector<received_message> received;
};
TYPED_TEST_SUITE(dialog_window_test, backend_contract::both_backends, backend_contract::backend_name);

TYPED_TEST(dialog_window_test, show_states_keep_the_normal_rectangle_and_reach_the_window_as_wm_size) {
  const RECT normal{10, 20, 310, 220};
  const RECT work = work_area();
  HWND window = this->create({WM_SIZE}, normal);
  // The normal rectangle is 300 by 200, so WM_SIZE carries width 300 in the low word and height
  // 200 in the high word; minimising reports a zero size.
  const LPARAM normal_size = MAKELPARAM(300, 200);
  const LPARAM work_size = MAKELPARAM(static_cast<WORD>(work.right - work.left), static_cast<WORD>(work.bottom - work.top));
  // Steps run in order on one window, each starting from the state the previous one left.
  // SW_RESTORE from a minimise that followed a maximise goes back to maximised. A second
  // SW_RESTORE reaches the normal rectangle, and a third sends nothing because nothing changes. A
  // minimised window keeps reporting its previous rectangle, and SW_SHOWNORMAL after a minimise
  // that followed a maximise gives the normal size.
  const struct {
    int command;
    bool iconic;
    bool zoomed;
    RECT rect;
    std::vector<received_message> sizes;
  } steps[] = {
      {SW_SHOWMAXIMIZED, false, true, work, {{WM_SIZE, SIZE_MAXIMIZED, work_size}}},
      {SW_MINIMIZE, true, false, work, {{WM_SIZE, SIZE_MINIMIZED, 0}}},
      {SW_RESTORE, false, true, work, {{WM_SIZE, SIZE_MAXIMIZED, work_size}}},  // back to maximised
      {SW_RESTORE, false, false, normal, {{WM_SIZE, SIZE_RESTORED, normal_size}}},
      {SW_RESTORE, false, false, normal, {}},
      {SW_SHOWMINIMIZED, true, false, normal, {{WM_SIZE, SIZE_MINIMIZED, 0}}},
      {SW_SHOWNORMAL, false, false, normal, {{WM_SIZE, SIZE_RESTORED, normal_size}}},
      {SW_MAXIMIZE, false, true, work, {{WM_SIZE, SIZE_MAXIMIZED, work_size}}},
      {SW_SHOWMINNOACTIVE, true, false, work, {{WM_SIZE, SIZE_MINIMIZED, 0}}},
      {SW_SHOWNORMAL, false, false, normal, {{WM_SIZE, SIZE_RESTORED, normal_size}}},  // not maximised again
  };
  for (const auto& step : steps) {
    const std::string what = "after ShowWindow " + std::to_string(step.command);
    // Every step must leave the window visible, the minimising steps included.
    ShowWindow(window, step.command);
    EXPECT_TRUE(IsWindowVisible(window)) << what;
    EXPECT_EQ(IsIconic(window) != FALSE, step.iconic) << what;
    EXPECT_EQ(IsZoomed(window) != FALSE, step.zoomed) << what;
    EXPECT_EQ(describe(rect_of(window)), describe(step.rect)) << what;
    EXPECT_EQ(this->take_received(), step.sizes) << what;
  }
  DestroyWindow(window);
}

TYPED_TEST(dialog_window_test, state_changes_of_the_window_manager_reach_the_window) {
  HWND window = this->create({WM_SIZE, WM_SYSCOMMAND});
  // The first flag asks for minimised and the second for maximised, as the steps below show. On a
  // hidden window the call is ignored and sends nothing.
  win::detail::record_user_show_state(window, true, false);
  EXPECT_TRUE(this->take_received().empty()) << "a hidden window is left alone";

  // Once the window is shown, a reported minimise and restore are applied directly. Each reaches
  // the window as WM_SIZE, and the restore carries the 300 by 200 normal size.
  ShowWindow(window, SW_SHOWNA);
  this->take_received();
  win::detail::record_user_show_state(window, true, false);
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ(this->take_received(), (std::vector<received_message>{{WM_SIZE, SIZE_MINIMIZED, 0}}));
  win::detail::record_user_show_state(window, false, false);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(this->take_received(), (std::vector<received_message>{{WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200)}}));

  // A maximise asked from outside is the window's to grant: default processing grants it.
  const auto recording = win::subclass_window(window, nullptr);
  for (const bool grant : {false, true}) {
    // `recording` is called for every message the replacement does not swallow, so WM_SIZE and a
    // granted WM_SYSCOMMAND are still recorded.
    win::subclass_window(window, [this, recording, grant](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_SYSCOMMAND && wparam == SC_MAXIMIZE && !grant) {
        this->received.push_back({message, wparam, lparam});  // no default processing
        return 0;
      }
      return recording(hwnd, message, wparam, lparam);
    });
    // A maximise from outside arrives as WM_SYSCOMMAND with SC_MAXIMIZE. If swallowed, the window
    // stays unzoomed and only that message is recorded. If passed on, the window is zoomed and one
    // WM_SIZE follows.
    win::detail::record_user_show_state(window, false, true);
    EXPECT_EQ(IsZoomed(window) != FALSE, grant);
    const auto messages = this->take_received();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), (received_message{WM_SYSCOMMAND, SC_MAXIMIZE, 0}));
    EXPECT_EQ(messages.size(), grant ? 2u : 1u) << "WM_SIZE only when maximised";
  }
  // The loop ends with grant true, so the window is already zoomed and a repeated maximise sends
  // nothing.
  win::detail::record_user_show_state(window, false, true);
  EXPECT_TRUE(this->take_received().empty()) << "maximised already";
  DestroyWindow(window);
}

TYPED_TEST(dialog_window_test, the_focus_moves_with_killfocus_and_setfocus) {
  std::vector<std::pair<HWND, received_message>> focus_messages;
  // Each recorder reads its handle through a pointer because the lambda is built before
  // create_observed returns that handle.
  const auto record_into = [&focus_messages](HWND* window) {
    return [&focus_messages, window](UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_SETFOCUS || message == WM_KILLFOCUS) focus_messages.push_back({*window, {message, wparam, lparam}});
    };
  };
  HWND first = nullptr;
  HWND second = nullptr;
  HWND child = nullptr;
  first = this->windows.create_observed(record_into(&first));
  second = this->windows.create_observed(record_into(&second));
  // The child is WS_CHILD of first, so first is its top-level window.
  child = this->windows.create_observed(record_into(&child), first, WS_CHILD);
  const auto as_wparam = [](HWND window) { return reinterpret_cast<WPARAM>(window); };
  using entry = std::pair<HWND, received_message>;

  // In wparam, WM_KILLFOCUS carries the window gaining focus and WM_SETFOCUS carries the one
  // losing it. When record_focus gives the keyboard to the top-level window that already holds the
  // focused child, that child keeps the focus. A null record_focus sends a kill with no successor,
  // and getting the keyboard back sends WM_SETFOCUS with no predecessor. A dead handle leaves the
  // focus where it was.
  const struct {
    const char* what;
    std::function<void()> change;
    HWND focus;
    std::vector<entry> messages;
  } steps[] = {
      {"SetFocus", [&] { SetFocus(first); }, first, {{first, {WM_SETFOCUS, 0, 0}}}},
      {"SetFocus again", [&] { SetFocus(first); }, first, {}},
      {"SetFocus elsewhere", [&] { SetFocus(second); }, second,
       {{first, {WM_KILLFOCUS, as_wparam(second), 0}}, {second, {WM_SETFOCUS, as_wparam(first), 0}}}},
      {"to a child", [&] { SetFocus(child); }, child,
       {{second, {WM_KILLFOCUS, as_wparam(child), 0}}, {child, {WM_SETFOCUS, as_wparam(second), 0}}}},
      {"the child's top-level window gets the keyboard", [&] { win::detail::record_focus(first); }, child, {}},
      {"another program gets it", [&] { win::detail::record_focus(nullptr); }, nullptr, {{child, {WM_KILLFOCUS, 0, 0}}}},
      {"it comes back", [&] { win::detail::record_focus(second); }, second, {{second, {WM_SETFOCUS, 0, 0}}}},
      {"SetFocus of a dead window", [&] { SetFocus(reinterpret_cast<HWND>(0x7)); }, second, {}},
  };
  for (const auto& step : steps) {
    focus_messages.clear();
    step.change();
    EXPECT_EQ(GetFocus(), step.focus) << step.what;
    EXPECT_EQ(focus_messages, step.messages) << step.what;
  }
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId() + 1, TRUE));
  DestroyWindow(first);
  DestroyWindow(second);
}

TYPED_TEST(dialog_window_test, the_desktop_window_means_no_owner_and_spans_the_screen) {
  HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(IsWindow(desktop));
  // Both the window rectangle and the client rectangle of the desktop equal the full screen from
  // the system metrics, not the work area.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  EXPECT_EQ(describe(rect_of(desktop)), describe(screen));
  RECT client;
  EXPECT_TRUE(GetClientRect(desktop, &client));
  EXPECT_EQ(describe(client), describe(screen));

  HWND owner = this->create({});
  // A pop-up created with the desktop as parent ends up with neither an owner nor a parent.
  HWND grip = CreateWindowExW(WS_EX_TOOLWINDOW, shell_test::recording_windows::class_name, L"", WS_POPUP, 0, 0, 32, 32,
                              desktop, nullptr, nullptr, nullptr);
  ASSERT_NE(grip, nullptr) << "the desktop as parent";
  EXPECT_EQ(GetWindow(grip, GW_OWNER), nullptr);
  EXPECT_EQ(GetParent(grip), nullptr);

  // GWL_HWNDPARENT sets the owner and returns the previous one, zero here. Setting the desktop as
  // owner afterwards clears the owner again.
  EXPECT_EQ(SetWindowLongW(grip, GWL_HWNDPARENT, static_cast<LONG>(reinterpret_cast<LONG_PTR>(owner))), 0);
  EXPECT_EQ(GetWindow(grip, GW_OWNER), owner);
  SetWindowLongPtrW(grip, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(desktop));
  EXPECT_EQ(GetWindow(grip, GW_OWNER), nullptr) << "the desktop as owner is none";

  SetWindowLongPtrW(grip, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  ShowWindow(owner, SW_SHOWNA);
  ShowWindow(grip, SW_SHOWNA);
  // Destroying the owner also destroys the shown owned window, and the desktop itself can be
  // neither hidden nor moved.
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(grip)) << "an owned window goes with its owner";
  EXPECT_FALSE(ShowWindow(desktop, SW_HIDE));
  EXPECT_FALSE(SetWindowPos(desktop, nullptr, 0, 0, 1, 1, 0));
}

TYPED_TEST(dialog_window_test, deferred_positions_are_made_in_order_or_not_at_all) {
  std::vector<std::pair<HWND, std::string>> changed;
  const auto record_into = [&changed](HWND* window) {
    return [&changed, window](UINT message, WPARAM, LPARAM lparam) {
      if (message != WM_WINDOWPOSCHANGED) return;
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      // Records the rectangle the WINDOWPOS describes, x and y plus cx and cy, in describe's form.
      changed.push_back({*window, describe({pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy})});
    };
  };
  HWND grip = nullptr;
  HWND owner = nullptr;
  grip = this->windows.create_observed(record_into(&grip));
  owner = this->windows.create_observed(record_into(&owner));
  // grip is 32 by 32 at 1268,868 and owner is 1200 by 800 at 100,100.
  MoveWindow(grip, 1268, 868, 32, 32, TRUE);
  MoveWindow(owner, 100, 100, 1200, 800, TRUE);
  changed.clear();

  HDWP batch = BeginDeferWindowPos(2);
  ASSERT_NE(batch, nullptr);
  // Adding returns the same handle and changes nothing until EndDeferWindowPos. The owner's entry
  // repeats its current size, so only grip gets WM_WINDOWPOSCHANGED: 1318 plus 32 gives 1350, and
  // 908 plus 32 gives 940.
  EXPECT_EQ(DeferWindowPos(batch, grip, nullptr, 1318, 908, 0, 0, SWP_NOSIZE), batch);
  EXPECT_EQ(DeferWindowPos(batch, owner, nullptr, 0, 0, 1200, 800, SWP_NOMOVE | SWP_NOZORDER), batch);
  EXPECT_TRUE(changed.empty()) << "nothing before the end";
  EXPECT_TRUE(EndDeferWindowPos(batch));
  EXPECT_EQ(changed, (std::vector<std::pair<HWND, std::string>>{{grip, "1318,908,1350,940"}}))
      << "the owner's size did not change";

  changed.clear();
  batch = BeginDeferWindowPos(2);
  batch = DeferWindowPos(batch, grip, nullptr, 1350, 950, 0, 0, SWP_NOSIZE);
  // This time the owner grows to 1250 by 840, so both windows change, in the order they were
  // added: grip to 1350,950,1382,982 and owner to 100,100,1350,940.
  batch = DeferWindowPos(batch, owner, nullptr, 0, 0, 1250, 840, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(EndDeferWindowPos(batch));
  EXPECT_EQ(changed, (std::vector<std::pair<HWND, std::string>>{{grip, "1350,950,1382,982"}, {owner, "100,100,1350,940"}}));

  changed.clear();
  // A negative count, a null batch and ending a null batch all fail. Adding a dead window returns
  // nullptr, and the batch, grip's queued move included, is dropped.
  EXPECT_EQ(BeginDeferWindowPos(-1), nullptr);
  EXPECT_EQ(DeferWindowPos(nullptr, grip, nullptr, 0, 0, 0, 0, SWP_NOSIZE), nullptr);
  EXPECT_FALSE(EndDeferWindowPos(nullptr));
  batch = BeginDeferWindowPos(1);
  EXPECT_EQ(DeferWindowPos(batch, grip, nullptr, 5, 5, 0, 0, SWP_NOSIZE), batch);
  EXPECT_EQ(DeferWindowPos(batch, reinterpret_cast<HWND>(0x7), nullptr, 0, 0, 0, 0, 0), nullptr);
  EXPECT_FALSE(EndDeferWindowPos(batch)) << "a failed add drops the batch";
  EXPECT_TRUE(changed.empty());
  DestroyWindow(grip);
  DestroyWindow(owner);
}

TYPED_TEST(dialog_window_test, a_tracked_window_hears_once_that_the_mouse_left) {
  std::vector<HWND> left;
  const auto record_into = [&left](HWND* window) {
    return [&left, window](UINT message, WPARAM, LPARAM) {
      if (message == WM_MOUSELEAVE) left.push_back(*window);
    };
  };
  HWND grip = nullptr;
  HWND other = nullptr;
  grip = this->windows.create_observed(record_into(&grip));
  other = this->windows.create_observed(record_into(&other));
  // Delivers a mouse move at 1,1 in the given window.
  const auto move_over = [](HWND window) { win::deliver_mouse_message(window, WM_MOUSEMOVE, 0, 0, {1, 1}); };
  TRACKMOUSEEVENT track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = grip;
  track.dwHoverTime = HOVER_DEFAULT;

  // Without TrackMouseEvent, moving from grip to other sends nothing.
  move_over(grip);
  move_over(other);
  EXPECT_TRUE(left.empty()) << "not tracked";

  move_over(grip);
  EXPECT_TRUE(TrackMouseEvent(&track));
  move_over(grip);
  EXPECT_TRUE(left.empty()) << "still over it";
  // The first move away ends the tracking, so returning to grip and leaving again sends no second
  // WM_MOUSELEAVE.
  move_over(other);
  move_over(grip);
  move_over(other);
  EXPECT_EQ(left, std::vector<HWND>{grip}) << "once per tracking";

  left.clear();
  EXPECT_TRUE(TrackMouseEvent(&track));
  // For an untracked window, pointer_left sends nothing unless its second argument is true. For
  // the tracked grip it sends one WM_MOUSELEAVE.
  win::detail::pointer_left(other, false);
  EXPECT_TRUE(left.empty()) << "left another window";
  win::detail::pointer_left(grip, false);
  EXPECT_EQ(left, std::vector<HWND>{grip});
  win::detail::pointer_left(grip, true);
  EXPECT_EQ(left, (std::vector<HWND>{grip, grip})) << "told untracked too when asked";

  left.clear();
  EXPECT_TRUE(TrackMouseEvent(&track));
  // TME_CANCEL together with TME_LEAVE stops the tracking just asked for, so leaving afterwards
  // sends nothing.
  track.dwFlags = TME_LEAVE | TME_CANCEL;
  EXPECT_TRUE(TrackMouseEvent(&track));
  move_over(other);
  EXPECT_TRUE(left.empty()) << "cancelled";

  // Zero flags fail even for a live window, TME_LEAVE fails for a dead handle, and a null
  // structure fails.
  for (DWORD flags : {DWORD{0}, TME_LEAVE}) {
    TRACKMOUSEEVENT wrong;
    wrong.dwFlags = flags;
    wrong.hwndTrack = flags ? reinterpret_cast<HWND>(0x7) : grip;
    EXPECT_FALSE(TrackMouseEvent(&wrong));
  }
  EXPECT_FALSE(TrackMouseEvent(nullptr));
  DestroyWindow(grip);
  DestroyWindow(other);
}

TYPED_TEST(dialog_window_test, wm_setcursor_comes_before_each_mouse_message_unless_the_mouse_is_captured) {
  const HCURSOR diagonal = LoadCursorW(nullptr, IDC_SIZENWSE);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  std::vector<received_message> asked;
  bool own_cursor = false;
  HWND grip = this->windows.create_observed([&](UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETCURSOR || message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN) asked.push_back({message, wparam, lparam});
  });
  auto previous = win::subclass_window(grip, nullptr);
  // The replacement first passes WM_SETCURSOR on, so it is recorded and default processing runs.
  // Then, when own_cursor is set, it overrides the cursor with the diagonal one and returns TRUE.
  win::subclass_window(grip, [&, previous](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_SETCURSOR && own_cursor) {
      previous(hwnd, message, wparam, lparam);
      SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
      return TRUE;
    }
    return previous(hwnd, message, wparam, lparam);
  });
  // The class cursor is the arrow, which default WM_SETCURSOR processing applies.
  SetClassLongPtrW(grip, GCL_HCURSOR, reinterpret_cast<LONG_PTR>(arrow));
  const auto as_wparam = reinterpret_cast<WPARAM>(grip);

  // WM_SETCURSOR comes first, with the window in wparam. Its lparam holds HTCLIENT in the low word
  // and the triggering mouse message in the high word.
  win::deliver_mouse_message(grip, WM_LBUTTONDOWN, MK_LBUTTON, 0, {1, 1});
  EXPECT_EQ(asked, (std::vector<received_message>{{WM_SETCURSOR, as_wparam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)},
                                                  {WM_LBUTTONDOWN, MK_LBUTTON, 0}}));
  EXPECT_EQ(win::cursor_of(grip), arrow) << "default processing: the class cursor";

  own_cursor = true;
  asked.clear();
  win::deliver_mouse_message(grip, WM_MOUSEMOVE, 0, 0, {2, 2});
  EXPECT_EQ(asked.front(), (received_message{WM_SETCURSOR, as_wparam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)}));
  EXPECT_EQ(win::cursor_of(grip), diagonal);

  // While grip holds the capture, no WM_SETCURSOR is sent, so the diagonal cursor set earlier
  // stays even though own_cursor is now false.
  SetCapture(grip);
  asked.clear();
  own_cursor = false;
  win::deliver_mouse_message(grip, WM_MOUSEMOVE, MK_LBUTTON, 0, {3, 3});
  EXPECT_EQ(asked, (std::vector<received_message>{{WM_MOUSEMOVE, MK_LBUTTON, 0}})) << "captured";
  EXPECT_EQ(win::cursor_of(grip), diagonal);
  ReleaseCapture();
  SetCursor(nullptr);
  DestroyWindow(grip);
}

TYPED_TEST(dialog_window_test, min_max_info_limits_the_size_the_window_is_given) {
  const RECT work = work_area();
  std::optional<POINT> limit;
  HWND window = this->windows.create_observed([&limit](UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_GETMINMAXINFO && limit) reinterpret_cast<MINMAXINFO*>(lparam)->ptMaxSize = *limit;
  });
  // max_size stays empty until WM_GETMINMAXINFO lowers ptMaxSize.
  EXPECT_FALSE(win::detail::state_of(window)->max_size) << "not lowered";

  limit = POINT{400, 300};
  // The move changes the size, so WM_GETMINMAXINFO is sent again and the 400 by 300 limit is
  // stored.
  MoveWindow(window, work.left + 5, work.top + 5, 200, 100, TRUE);
  const auto largest = win::detail::state_of(window)->max_size;
  ASSERT_TRUE(largest) << "asked again when the size changes";
  EXPECT_EQ(largest->cx, 400);
  EXPECT_EQ(largest->cy, 300);

  // Maximising fills the work area from its top-left corner but only up to the limit. Restoring
  // gives back the 200 by 100 rectangle at work.left plus 5 and work.top plus 5.
  ShowWindow(window, SW_SHOWMAXIMIZED);
  EXPECT_EQ(describe(rect_of(window)), describe({work.left, work.top, work.left + 400, work.top + 300}));
  ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(describe(rect_of(window)), describe({work.left + 5, work.top + 5, work.left + 205, work.top + 105}));

  // A limit of 2^20 on each side exceeds the screen, so nothing is stored.
  limit = POINT{1 << 20, 1 << 20};
  MoveWindow(window, work.left, work.top, 210, 110, TRUE);
  EXPECT_FALSE(win::detail::state_of(window)->max_size) << "larger than the screen is no limit";
  DestroyWindow(window);
}

TYPED_TEST(dialog_window_test, window_pos_changed_carries_the_flags_of_the_change) {
  std::vector<UINT> flags;
  HWND window = this->windows.create_observed([&flags](UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_WINDOWPOSCHANGED) flags.push_back(reinterpret_cast<const WINDOWPOS*>(lparam)->flags);
  });
  ShowWindow(window, SW_SHOWNA);
  // Flags saying that neither position, size nor z-order changes.
  const UINT kept = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  // Each WM_WINDOWPOSCHANGED carries the flags of its call. A ShowWindow hide reports
  // SWP_NOACTIVATE and SWP_HIDEWINDOW added to the kept flags, and a call that changes nothing
  // sends no message.
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<UINT> expected;
  } cases[] = {
      {"topmost", [&] { SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }, {SWP_NOMOVE | SWP_NOSIZE}},
      {"frame changed", [&] { SetWindowPos(window, nullptr, 0, 0, 0, 0, kept | SWP_FRAMECHANGED); }, {kept | SWP_FRAMECHANGED}},
      {"nothing changes", [&] { SetWindowPos(window, nullptr, 0, 0, 0, 0, kept); }, {}},
      {"hidden", [&] { ShowWindow(window, SW_HIDE); }, {kept | SWP_NOACTIVATE | SWP_HIDEWINDOW}},
      {"shown by position", [&] { SetWindowPos(window, nullptr, 0, 0, 0, 0, kept | SWP_SHOWWINDOW); }, {kept | SWP_SHOWWINDOW}},
      {"moved", [&] { SetWindowPos(window, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER); },
       {SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER}},
  };
  for (const auto& c : cases) {
    flags.clear();
    c.change();
    EXPECT_EQ(flags, c.expected) << c.what;
  }
  DestroyWindow(window);
}

TYPED_TEST(dialog_window_test, the_background_is_asked_for_with_the_windows_dc_when_shown_and_resized) {
  std::vector<HDC> erased;
  HWND window = this->windows.create_observed([&erased](UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_ERASEBKGND) erased.push_back(reinterpret_cast<HDC>(wparam));
  });
  // A show, a resize and a maximise each send one WM_ERASEBKGND with a non-null DC in wparam. The
  // first MoveWindow, a minimise and a hide send none.
  const struct {
    const char* what;
    std::function<void()> change;
    std::size_t erases;
  } cases[] = {
      {"shown", [&] { ShowWindow(window, SW_SHOWNA); }, 1},
      {"moved", [&] { MoveWindow(window, 30, 30, 10, 10, TRUE); }, 0},
      {"resized", [&] { MoveWindow(window, 30, 30, 60, 40, TRUE); }, 1},
      {"maximised", [&] { ShowWindow(window, SW_SHOWMAXIMIZED); }, 1},
      {"minimised", [&] { ShowWindow(window, SW_MINIMIZE); }, 0},
      {"hidden", [&] { ShowWindow(window, SW_HIDE); }, 0},
  };
  for (const auto& c : cases) {
    erased.clear();
    c.change();
    EXPECT_EQ(erased.size(), c.erases) << c.what;
    for (HDC dc : erased) EXPECT_NE(dc, nullptr) << c.what;
  }
  DestroyWindow(window);
}

TEST(tick_count, counts_milliseconds_of_the_timer_clock_in_32_bits) {
  // The fake clock starts 256 ms short of 2^32 ms. The steps add 200, 1, 55 and 1000 ms. After the
  // third step the count reaches 2^32 and wraps to 0, yet unsigned subtraction from start still
  // gives 256, then 1256, while the raw count of 1000 is below start.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(0xFFFFFF00ull);
  win::set_gui_clock([&now] { return now; });
  const DWORD start = GetTickCount();
  EXPECT_EQ(start, 0xFFFFFF00u);
  const struct {
    int advance_ms;
    DWORD elapsed;
  } steps[] = {{200, 200}, {1, 201}, {55, 256}, {1000, 1256}};  // wraps past 2^32 on the way
  for (const auto& step : steps) {
    now += std::chrono::milliseconds(step.advance_ms);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - start), step.elapsed);
  }
  EXPECT_LT(GetTickCount(), start) << "wrapped";
  // An empty function puts the steady clock back, and two reads of it are expected to lie within a
  // second of each other.
  win::set_gui_clock({});
  const DWORD real = GetTickCount();
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - real), 1000u) << "steady clock again";
}

}  // namespace

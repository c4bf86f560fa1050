// Dialog windows under a window manager: states a taskbar changes, activation and focus, the
// pointer grab of the capture, leaving, the cursor, the owner and the size and taskbar hints.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/tests/recording_window.h"
#include "platform/win/tests/x11_screen.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"

namespace {

using shell_test::received_message;
using namespace std::chrono_literals;

// First data word of a _NET_WM_STATE client message: under EWMH, action 1 adds the listed states
// rather than removing or toggling them.
constexpr long wm_state_add = 1;
// ICCCM IconicState, sent as the only data word so the window manager minimises the window.
constexpr long iconic_state = 3;  // WM_CHANGE_STATE

// Runs each test on the GTK backend. Windows are shown through show_popup, and every message they
// get lands in received, so tests clear received before an action and then search it with
// was_received or their own predicates while pump_until drives the loop.
class dialog_window_x11_test : public test_support::gui_thread_test {
 protected:
  // The GTK backend gives each top-level a GTK window and an X window, which the tests reach
  // through gtk_window_of and x_window_of.
  dialog_window_x11_test() : test_support::gui_thread_test(win::gui_backend::gtk) {}

  // A shown pop-up at `rect` that records its messages; `answer` may answer one before the
  // default processing does.
  HWND show_popup(RECT rect, std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> answer = {},
                  DWORD ex_style = WS_EX_APPWINDOW) {
    // The observer runs for every message that reaches the default processing and logs it with its
    // parameters.
    HWND window = windows.create_observed([this](UINT message, WPARAM wparam, LPARAM lparam) {
      received.push_back({message, wparam, lparam});
    });
    // With an answer, a second handler is put in front. Messages the answer leaves alone go on to
    // the handler taken out by the first call, so they are still recorded.
    if (answer) {
      auto recording = win::subclass_window(window, nullptr);
      win::subclass_window(window, [this, recording, answer](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (auto answered = answer(hwnd, message, wparam, lparam)) {
          // An answered message never reaches the recording handler, so it is logged here instead;
          // tests that refuse a command still see that it arrived.
          received.push_back({message, wparam, lparam});
          return *answered;
        }
        return recording(hwnd, message, wparam, lparam);
      });
    }
    // The extended style is set before the window is shown. The default WS_EX_APPWINDOW keeps a
    // taskbar button; tests pass WS_EX_TOOLWINDOW for the small grip windows.
    SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex_style));
    // MoveWindow takes a width and a height, while the rectangle gives corners: {100, 100, 500,
    // 400} becomes a 400x300 window at 100,100, the size later tests expect after a restore.
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    ShowWindow(window, SW_SHOW);
    // EXPECT, not ASSERT, so the handle is returned even if the window never shows, and the
    // caller's later checks report the failure.
    EXPECT_TRUE(pump_until([&] { return test_support::is_shown(screen, window); }));
    return window;
  }
  // Matches on message and wparam only; lparam is ignored, so any position or size passes.
  bool was_received(UINT message, WPARAM wparam) const {
    return std::find_if(received.begin(), received.end(), [&](const received_message& m) {
             return m.message == message && m.wparam == wparam;
           }) != received.end();
  }
  // Formats a placement as "x,y widthxheight" for failure messages, or "nowhere" when the screen
  // has none.
  static std::string describe(const std::optional<test_support::x11_screen::placement>& place) {
    if (!place) return "nowhere";
    return std::to_string(place->x) + "," + std::to_string(place->y) + " " + std::to_string(place->width) + "x" +
           std::to_string(place->height);
  }
  // Asks the X server directly, so the result is independent of what GetFocus reports; the revert
  // mode is thrown away.
  Window x_focus() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(screen.display(), &focus, &revert);
    return focus;
  }
  // Asks for both maximised states in one _NET_WM_STATE request, as a taskbar does, so both axes
  // change together.
  void maximise_from_a_taskbar(HWND window) {
    screen.ask_window_manager(test_support::x_window_of(window), "_NET_WM_STATE",
                              {wm_state_add, static_cast<long>(XInternAtom(screen.display(), "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                               static_cast<long>(XInternAtom(screen.display(), "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 0});
  }
  // Returns the X cursor's name as XFixes reports it. The result is empty when there is no image
  // or the cursor has no name, and the image is freed before returning.
  std::string pointer_cursor_name() const {
    XFixesCursorImage* image = XFixesGetCursorImage(screen.display());
    if (!image) return {};
    std::string name = image->name ? image->name : "";
    XFree(image);
    return name;
  }

  // The X connection used for queries and for requests to the window manager.
  test_support::x11_screen screen;
  shell_test::recording_windows windows;
  // Every message recorded for every window made by show_popup, in arrival order.
  std::vector<received_message> received;
};

TEST_F(dialog_window_x11_test, a_taskbar_minimises_restores_and_maximises_the_window) {
  HWND window = show_popup({100, 100, 500, 400});
  const Window x_window = test_support::x_window_of(window);

  // Minimised from outside, as a taskbar does, not through ShowWindow.
  screen.ask_window_manager(x_window, "WM_CHANGE_STATE", {iconic_state});
  // Both the program's own state (IsIconic) and the WM_SIZE it sends must follow the window
  // manager's change.
  ASSERT_TRUE(pump_until([&] { return IsIconic(window) != FALSE; }));
  EXPECT_TRUE(was_received(WM_SIZE, SIZE_MINIMIZED));

  // Cleared so the SIZE_RESTORED wait cannot match a message from an earlier step.
  received.clear();
  // Activation from a pager must bring the minimised window back restored.
  screen.ask_window_manager(x_window, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
  ASSERT_TRUE(pump_until([&] { return !IsIconic(window) && was_received(WM_SIZE, SIZE_RESTORED); }));

  received.clear();
  maximise_from_a_taskbar(window);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(window) != FALSE; }));
  // The maximise must go through WM_SYSCOMMAND first, so a window can refuse it, as the refusing
  // test below relies on.
  EXPECT_TRUE(was_received(WM_SYSCOMMAND, SC_MAXIMIZE)) << "asked of the window";
  EXPECT_TRUE(was_received(WM_SIZE, SIZE_MAXIMIZED));
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(pump_until([&] {
    const auto place = screen.placement_of(x_window);
    // Only the width is compared with the work area.
    return place && place->width == static_cast<unsigned>(work.right - work.left);
  })) << "fills the work area";

  // The restore must drop the maximised state and go back to the width given at show time, 500 -
  // 100 = 400.
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(pump_until([&] {
    const auto place = screen.placement_of(x_window);
    return !screen.has_state(x_window, "_NET_WM_STATE_MAXIMIZED_HORZ") && place && place->width == 400;
  }));
  DestroyWindow(window);
}

// GDK reads every change of the window manager waiting on the connection before it reports the
// first, so a report can come after the window has left the state it tells of: minimised from a
// taskbar and brought back at once, the minimise is reported when the window is shown again.
TEST_F(dialog_window_x11_test, a_late_report_of_a_state_the_window_has_left_changes_nothing) {
  HWND window = show_popup({100, 100, 500, 400});
  const Window x_window = test_support::x_window_of(window);
  // The GTK top-level behind the window; report emits its signal directly, as if GDK were
  // delivering a state change late.
  GtkWidget* top = GTK_WIDGET(win::gtk_window_of(window));
  const auto report = [top](GdkWindowState state) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    // gdk_event_free releases the event's window, so a reference is taken here to balance it.
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    // Only the iconified bit is marked as changed; new_window_state says whether it is now set.
    event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
    event->window_state.new_window_state = state;
    gboolean handled = FALSE;
    g_signal_emit_by_name(top, "window-state-event", event, &handled);
    gdk_event_free(event);
  };

  // The window is shown, so this minimise report is stale and must be ignored.
  report(GDK_WINDOW_STATE_ICONIFIED);
  EXPECT_FALSE(IsIconic(window)) << "a late minimise was taken";
  // EXPECT_FALSE on a 2 s wait: the test passes only if the hidden state never appears during the
  // whole wait.
  EXPECT_FALSE(pump_until([&] { return screen.has_state(x_window, "_NET_WM_STATE_HIDDEN"); }, 2s))
      << "a late minimise minimised the shown window";

  // The wait needs both X and GDK to see the minimise; otherwise the restore reported next would
  // not be stale.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(pump_until([&] {
    return screen.has_state(x_window, "_NET_WM_STATE_HIDDEN") &&
           (gdk_window_get_state(gtk_widget_get_window(top)) & GDK_WINDOW_STATE_ICONIFIED);
  }));
  // An empty state reports "not iconified", a restore the window has not actually had.
  report(GdkWindowState{});
  EXPECT_TRUE(IsIconic(window)) << "a late restore was taken";
  EXPECT_FALSE(pump_until([&] {
    const auto place = screen.placement_of(x_window);
    // Fails if the hidden state goes away or the window becomes viewable at any point in the 2 s.
    return !screen.has_state(x_window, "_NET_WM_STATE_HIDDEN") || (place && place->viewable);
  }, 2s)) << "a late restore showed the minimised window";
  DestroyWindow(window);
}

TEST_F(dialog_window_x11_test, a_maximised_window_minimised_and_restored_is_shown_maximised_again) {
  HWND window = show_popup({100, 100, 500, 400});
  const Window x_window = test_support::x_window_of(window);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Checks the maximised state together with the work area's x and width, so a maximised size
  // shown at the normal place does not pass.
  const auto fills_the_work_area = [&] {
    const auto place = screen.placement_of(x_window);
    return screen.has_state(x_window, "_NET_WM_STATE_MAXIMIZED_HORZ") && place && place->x == work.left &&
           place->width == static_cast<unsigned>(work.right - work.left);
  };
  ShowWindow(window, SW_MAXIMIZE);
  ASSERT_TRUE(pump_until(fills_the_work_area));

  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(pump_until([&] { return screen.has_state(x_window, "_NET_WM_STATE_HIDDEN"); }));
  // Brought back as the console brings a page to the front.
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  // Topmost and then not, back to back, with no pumping between.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Checked at once, without pumping: after the restore, the program's own state must still say
  // maximised.
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_TRUE(pump_until([&] { return !screen.has_state(x_window, "_NET_WM_STATE_HIDDEN") && fills_the_work_area(); }))
      << "shown maximised, not at its normal place with the maximised size";
  DestroyWindow(window);
}

// Restored and moved as soon as the window manager shows the window maximised, before this
// program has read that state: neither the maximise arriving late nor the maximised size wins.
TEST_F(dialog_window_x11_test, a_maximised_window_restored_and_moved_at_once_takes_the_new_rectangle) {
  HWND window = show_popup({100, 100, 500, 400});
  const Window x_window = test_support::x_window_of(window);
  ShowWindow(window, SW_MAXIMIZE);
  // Waits only until the X state shows maximised, not until the program has read it; that gap is
  // the race under test.
  ASSERT_TRUE(pump_until([&] { return screen.has_state(x_window, "_NET_WM_STATE_MAXIMIZED_HORZ"); }));

  // Restore and move are issued with no pumping between, so the late maximise report arrives after
  // both.
  ShowWindow(window, SW_RESTORE);
  MoveWindow(window, 300, 200, 640, 480, TRUE);
  EXPECT_TRUE(pump_until([&] {
    const auto place = screen.placement_of(x_window);
    return !screen.has_state(x_window, "_NET_WM_STATE_MAXIMIZED_HORZ") && place && place->x == 300 &&
           place->y == 200 && place->width == 640 && place->height == 480;
  })) << "restored at " << describe(screen.placement_of(x_window));
  // The program's own rectangle is checked too; it must not take the maximised size.
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 640) << "the table took the maximised size";
  DestroyWindow(window);
}

TEST_F(dialog_window_x11_test, a_window_that_refuses_the_maximise_stays_as_it_was) {
  // Answering 0 to SC_MAXIMIZE keeps the default processing from maximising the window.
  HWND window = show_popup({100, 100, 500, 400}, [](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_SYSCOMMAND && wparam == SC_MAXIMIZE) return 0;
    return std::nullopt;
  });
  const Window x_window = test_support::x_window_of(window);
  maximise_from_a_taskbar(window);
  // Waits for the request itself, then checks that nothing changed.
  ASSERT_TRUE(pump_until([&] { return was_received(WM_SYSCOMMAND, SC_MAXIMIZE); }));
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_TRUE(pump_until([&] {
    const auto place = screen.placement_of(x_window);
    // 400x300 is the size the window was shown with.
    return !screen.has_state(x_window, "_NET_WM_STATE_MAXIMIZED_VERT") && place && place->width == 400 &&
           place->height == 300;
  }));
  DestroyWindow(window);
}

TEST_F(dialog_window_x11_test, activation_moves_the_keyboard_and_the_focus_messages_follow) {
  HWND first = show_popup({50, 50, 250, 200});
  HWND second = show_popup({300, 50, 500, 200});
  // WM_KILLFOCUS carries the window that gets the focus, and WM_SETFOCUS the window that lost it,
  // both as wparam.
  const auto as_wparam = [](HWND window) { return reinterpret_cast<WPARAM>(window); };

  // Sets a known start: the keyboard is on the first window, both in X and in the program.
  SetFocus(first);
  ASSERT_TRUE(pump_until([&] { return x_focus() == test_support::x_window_of(first); }));
  received.clear();
  SetActiveWindow(second);
  ASSERT_TRUE(pump_until([&] { return x_focus() == test_support::x_window_of(second); }));
  // The program's focus must follow the X focus.
  EXPECT_TRUE(pump_until([&] { return GetFocus() == second; }));
  EXPECT_TRUE(was_received(WM_KILLFOCUS, as_wparam(second))) << "the first hears who got it";
  EXPECT_TRUE(was_received(WM_SETFOCUS, as_wparam(first)));

  Display* display = screen.display();
  // A plain X window outside the program, which the window layer has no handle for.
  const Window theirs = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 50, 100, 100, 0, 0, 0xFFFFFF);
  XMapWindow(display, theirs);
  ASSERT_TRUE(pump_until([&] { return screen.is_viewable(theirs); }));
  received.clear();
  // Activated as a pager would activate it.
  screen.ask_window_manager(theirs, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
  EXPECT_TRUE(pump_until([&] { return GetFocus() == nullptr; })) << "another program has the keyboard";
  // No window of ours gets the focus, so WM_KILLFOCUS carries 0.
  EXPECT_TRUE(was_received(WM_KILLFOCUS, 0));

  SetForegroundWindow(first);
  // SetForegroundWindow must take the X focus back as well as the program's.
  EXPECT_TRUE(pump_until([&] { return x_focus() == test_support::x_window_of(first) && GetFocus() == first; }));
  XDestroyWindow(display, theirs);
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST_F(dialog_window_x11_test, the_capture_gets_the_pointer_outside_the_window_until_released) {
  // A 32x32 tool window at 100,100.
  HWND grip = show_popup({100, 100, 132, 132}, {}, WS_EX_TOOLWINDOW);
  // GET_X_LPARAM and GET_Y_LPARAM read signed values, so positions left of or above the window
  // would also match.
  const auto moves_to = [this](int x, int y) {
    return std::find_if(received.begin(), received.end(), [&](const received_message& m) {
             return m.message == WM_MOUSEMOVE && GET_X_LPARAM(m.lparam) == x && GET_Y_LPARAM(m.lparam) == y;
           }) != received.end();
  };
  screen.move_pointer(110, 110);
  // Screen 110,110 less the grip's origin 100,100 gives client 10,10.
  ASSERT_TRUE(pump_until([&] { return moves_to(10, 10); }));

  SetCapture(grip);
  screen.move_pointer(400, 300);
  // 400,300 lies outside the grip and maps to client 300,200; with the capture, the grip must
  // still get the move.
  EXPECT_TRUE(pump_until([&] { return moves_to(300, 200); })) << "outside the grip, in its client coordinates";

  ReleaseCapture();
  // Lets the release take effect before the log is cleared.
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  received.clear();
  // Without the capture, 450,350 must not reach the grip as client 350,250. The move back to
  // 110,112 gives a move to wait for before checking that.
  screen.move_pointer(450, 350);
  screen.move_pointer(110, 112);
  ASSERT_TRUE(pump_until([&] { return moves_to(10, 12); }));
  EXPECT_FALSE(moves_to(350, 250)) << "released";
  DestroyWindow(grip);
}

TEST_F(dialog_window_x11_test, pointer_over_and_leaving_a_window) {
  // Sets the diagonal resize cursor and answers TRUE, so default processing does not put the class
  // cursor back.
  HWND grip = show_popup({100, 100, 132, 132}, [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_SETCURSOR) return std::nullopt;
    SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
    return TRUE;
  });
  // Starting outside makes the next move a real entry into the grip.
  screen.move_pointer(300, 300);
  screen.move_pointer(110, 110);
  // wparam 0 means no buttons or keys were down.
  ASSERT_TRUE(pump_until([&] { return was_received(WM_MOUSEMOVE, 0); }));
  // The X cursor's name must follow the Win32 cursor set while answering WM_SETCURSOR.
  EXPECT_TRUE(pump_until([&] { return pointer_cursor_name() == "nwse-resize"; })) << pointer_cursor_name();

  TRACKMOUSEEVENT track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = grip;
  // Asks for one WM_MOUSELEAVE when the pointer next leaves the grip.
  ASSERT_TRUE(TrackMouseEvent(&track));
  screen.move_pointer(300, 300);
  EXPECT_TRUE(pump_until([&] { return was_received(WM_MOUSELEAVE, 0); }));
  // Counts every WM_MOUSELEAVE in the log, which is not cleared in this test.
  const auto leaves = [&] { return std::count_if(received.begin(), received.end(), [](const auto& m) { return m.message == WM_MOUSELEAVE; }); };
  EXPECT_EQ(leaves(), 1);
  // Entering and leaving again must not produce a second leave, because leave tracking ends after
  // it is reported and is not asked for again.
  screen.move_pointer(110, 110);
  screen.move_pointer(300, 300);
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(leaves(), 1) << "not tracked again";
  // Clears the cursor set while answering WM_SETCURSOR.
  SetCursor(nullptr);
  DestroyWindow(grip);
}

TEST_F(dialog_window_x11_test, owner_size_limit_and_taskbar_button_reach_the_window_manager) {
  HWND dialog = show_popup({100, 100, 500, 400}, [](HWND, UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
    // A maximum of 640x480, which must reach the window manager as PMaxSize in the normal hints.
    if (message == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(lparam)->ptMaxSize = {640, 480};
    return std::nullopt;
  });
  // The grip sits in the dialog's bottom-right corner: 468..500 by 368..400.
  HWND grip = show_popup({468, 368, 500, 400}, {}, WS_EX_TOOLWINDOW);
  const Window x_dialog = test_support::x_window_of(dialog);
  const Window x_grip = test_support::x_window_of(grip);

  const auto owner_of_grip = [&] {
    Window owner = None;
    // None when the grip carries no WM_TRANSIENT_FOR.
    return XGetTransientForHint(screen.display(), x_grip, &owner) ? owner : None;
  };
  EXPECT_EQ(owner_of_grip(), static_cast<Window>(None));
  SetWindowLongW(grip, GWL_HWNDPARENT, static_cast<LONG>(reinterpret_cast<LONG_PTR>(dialog)));
  // Owned: transient for the program's window group.
  EXPECT_TRUE(pump_until([&] { return owner_of_grip() == DefaultRootWindow(screen.display()); }));
  // The desktop window as owner means no owner, so the transient hint goes away.
  SetWindowLongPtrW(grip, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(GetDesktopWindow()));
  EXPECT_TRUE(pump_until([&] { return owner_of_grip() == None; }));

  XSizeHints hints{};
  long supplied = 0;
  // Read once, without pumping; the maximum was already asked for while the dialog was shown.
  ASSERT_TRUE(XGetWMNormalHints(screen.display(), x_dialog, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.max_width, 640);
  EXPECT_EQ(hints.max_height, 480);

  // WS_EX_TOOLWINDOW keeps the grip off the taskbar.
  EXPECT_TRUE(pump_until([&] { return screen.has_state(x_grip, "_NET_WM_STATE_SKIP_TASKBAR"); })) << "a tool window";
  EXPECT_FALSE(screen.has_state(x_dialog, "_NET_WM_STATE_SKIP_TASKBAR"));
  // A style change after showing must update the taskbar state as well.
  SetWindowLongW(dialog, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW));
  EXPECT_TRUE(pump_until([&] { return screen.has_state(x_dialog, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  SetWindowLongW(grip, GWL_EXSTYLE, static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW));
  EXPECT_TRUE(pump_until([&] { return !screen.has_state(x_grip, "_NET_WM_STATE_SKIP_TASKBAR"); })) << "APPWINDOW wins";
  DestroyWindow(grip);
  DestroyWindow(dialog);
}

// The grip's order of creation: owned and shown while its owner has no X window yet.
TEST_F(dialog_window_x11_test, a_window_owned_before_its_owner_is_shown_stays_above_it) {
  // The grip is shown first, before the dialog that will own it exists.
  HWND grip = show_popup({468, 368, 500, 400}, {}, WS_EX_TOOLWINDOW);
  HWND dialog = windows.create_observed([](UINT, WPARAM, LPARAM) {});
  // Owned while its owner has not been shown.
  SetWindowLongPtrW(grip, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(dialog));
  MoveWindow(dialog, 100, 100, 400, 300, TRUE);
  ShowWindow(dialog, SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return test_support::is_shown(screen, dialog); }));
  const Window x_dialog = test_support::x_window_of(dialog);
  const Window x_grip = test_support::x_window_of(grip);
  const auto owner_of_grip = [&] {
    Window owner = None;
    return XGetTransientForHint(screen.display(), x_grip, &owner) ? owner : None;
  };
  // Bottom to top, as the window manager stacks its windows.
  const auto grip_above_dialog = [&] {
    const auto stacking = screen.property(DefaultRootWindow(screen.display()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // Iterators into the stacking list, which runs from the bottom up, so a later position means
    // higher.
    const auto at = [&](Window window) { return std::find(stacking.begin(), stacking.end(), static_cast<long>(window)); };
    return at(x_dialog) != stacking.end() && at(x_grip) != stacking.end() && at(x_grip) > at(x_dialog);
  };
  EXPECT_TRUE(pump_until([&] { return owner_of_grip() == DefaultRootWindow(screen.display()); })) << "not linked";
  EXPECT_TRUE(pump_until(grip_above_dialog)) << "the grip is under the dialog shown after it";

  // Brought to the front as a browser dialog is: topmost, then not.
  SetWindowPos(grip, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Topmost and then not topmost, the way the dialog is brought to the front.
  for (HWND insert_after : {HWND_TOPMOST, HWND_NOTOPMOST}) SetWindowPos(dialog, insert_after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Gives the stacking time to settle before the check, so a grip buried late is caught.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(pump_until(grip_above_dialog)) << "raising the dialog buried the grip";

  // A dialog made anew (a layered one needs another X visual) keeps its owned window.
  SetWindowLongW(dialog, GWL_EXSTYLE, static_cast<LONG>(WS_EX_LAYERED));
  EXPECT_TRUE(pump_until([&] {
    // While the dialog is being made anew it may have no GTK window; the wait ends once a new,
    // viewable X window differs from the old one.
    const auto place = win::gtk_window_of(dialog) ? screen.placement_of(test_support::x_window_of(dialog)) : std::nullopt;
    return place && place->viewable && test_support::x_window_of(dialog) != x_dialog;
  }));
  // The grip's transient hint must survive its owner's X window being replaced.
  EXPECT_TRUE(pump_until([&] { return owner_of_grip() == DefaultRootWindow(screen.display()); }));
  DestroyWindow(dialog);
  // Destroying the owner destroys the owned grip with it.
  EXPECT_FALSE(IsWindow(grip));
}

// Each window with no owner leads a window group of its own with every window it owns, however
// deep, so that a window shown later comes up above another window's owned windows; an owner given
// an owner takes the windows it owns into that owner's group.
TEST_F(dialog_window_x11_test, a_window_with_no_owner_leads_the_window_group_of_the_windows_it_owns) {
  HWND page = show_popup({100, 100, 700, 600});
  HWND dialog = show_popup({150, 150, 550, 450});
  HWND grip = show_popup({518, 418, 550, 450}, {}, WS_EX_TOOLWINDOW);
  HWND other = show_popup({300, 300, 800, 700});
  // The group leader from WM_HINTS, or None when the group flag is not set; the hints are freed
  // either way.
  const auto group_of = [&](HWND window) -> Window {
    XWMHints* hints = XGetWMHints(screen.display(), test_support::x_window_of(window));
    const Window group = hints && (hints->flags & WindowGroupHint) ? hints->window_group : None;
    if (hints) XFree(hints);
    return group;
  };
  // True when every member's group leader is the leader's own X window.
  const auto leads = [&](HWND leader, std::initializer_list<HWND> members) {
    return std::all_of(members.begin(), members.end(), [&](HWND member) { return group_of(member) == test_support::x_window_of(leader); });
  };
  EXPECT_TRUE(pump_until([&] { return leads(page, {page}) && leads(dialog, {dialog}) && leads(other, {other}); }))
      << "unowned windows share a group";

  // The grip is owned first, then its owner gets an owner: the grip must end up in the page's
  // group, two levels up.
  SetWindowLongPtrW(grip, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(dialog));
  SetWindowLongPtrW(dialog, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(page));
  EXPECT_TRUE(pump_until([&] { return leads(page, {page, dialog, grip}) && leads(other, {other}); }));

  // Giving the page an owner carries the whole chain, including the grip, into that owner's group.
  SetWindowLongPtrW(page, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other));
  EXPECT_TRUE(pump_until([&] { return leads(other, {other, page, dialog, grip}); })) << "the owned windows kept the group they had";

  // Taking the owner away, with the desktop window as owner, makes the page lead its chain again.
  SetWindowLongPtrW(page, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(GetDesktopWindow()));
  EXPECT_TRUE(pump_until([&] { return leads(page, {page, dialog, grip}) && leads(other, {other}); }));
  for (HWND window : {grip, dialog, page, other}) DestroyWindow(window);
}

// The window manager minimises a transient window's owner with it; a window minimised on its own,
// by the program or from outside (the window menu, a taskbar), goes alone and is linked to the
// program's windows again when restored. An owner minimised, by either, takes its owned window
// along; restored, it brings the owned window back, however that was minimised.
TEST_F(dialog_window_x11_test, an_owned_window_minimised_on_its_own_leaves_its_owner_shown) {
  HWND owner = show_popup({100, 100, 700, 600});
  HWND owned = show_popup({200, 200, 400, 400});
  SetWindowLongPtrW(owned, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  const Window x_owner = test_support::x_window_of(owner);
  const Window x_owned = test_support::x_window_of(owned);
  // Owned windows carry a transient hint for the root window, as the earlier test shows.
  const auto linked = [&] {
    Window to = None;
    return XGetTransientForHint(screen.display(), x_owned, &to) && to == DefaultRootWindow(screen.display());
  };
  const auto viewable = [&](Window window) {
    const auto place = screen.placement_of(window);
    return place && place->viewable;
  };
  const auto minimise = [&](HWND window, bool from_outside) {
    if (!from_outside) {
      ShowWindow(window, SW_MINIMIZE);
      return;
    }
    // Xlib's XIconifyWindow sends WM_CHANGE_STATE to the root window, the same path the window
    // menu or a taskbar uses.
    XIconifyWindow(screen.display(), test_support::x_window_of(window), DefaultScreen(screen.display()));
    // Flushed so the request leaves at once instead of waiting for the pump.
    XFlush(screen.display());
  };
  ASSERT_TRUE(pump_until(linked));

  // Each round runs the same steps, once through ShowWindow and once from outside.
  for (const bool from_outside : {false, true}) {
    SCOPED_TRACE(from_outside ? "minimised from outside" : "minimised by the program");
    minimise(owned, from_outside);
    EXPECT_TRUE(pump_until([&] { return !viewable(x_owned) && IsIconic(owned); })) << "not minimised";
    // Waits half a second so that an owner minimised by the window manager along with its owned
    // window has time to show up.
    pump_until([] { return false; }, 500ms);
    EXPECT_TRUE(viewable(x_owner)) << "the owner was minimised with it";
    EXPECT_FALSE(IsIconic(owner));

    ShowWindow(owned, SW_RESTORE);
    EXPECT_TRUE(pump_until([&] { return viewable(x_owned); })) << "not restored";
    EXPECT_TRUE(pump_until(linked)) << "not linked after the restore";

    // Minimising the owner must take the owned window along, in X and in the program's state.
    minimise(owner, from_outside);
    EXPECT_TRUE(pump_until([&] { return !viewable(x_owner) && !viewable(x_owned) && IsIconic(owned); }))
        << "the owned window stayed shown";
    ShowWindow(owner, SW_RESTORE);
    EXPECT_TRUE(pump_until([&] { return viewable(x_owner) && viewable(x_owned) && !IsIconic(owned); }))
        << "the owned window stayed minimised";
    EXPECT_TRUE(linked());

    // The owned window goes first on its own, then its owner; restoring the owner must still bring
    // both back.
    minimise(owned, from_outside);
    ASSERT_TRUE(pump_until([&] { return !viewable(x_owned) && IsIconic(owned); }));
    minimise(owner, from_outside);
    ASSERT_TRUE(pump_until([&] { return !viewable(x_owner) && IsIconic(owner); }));
    ShowWindow(owner, SW_RESTORE);
    EXPECT_TRUE(pump_until([&] { return viewable(x_owner) && viewable(x_owned) && !IsIconic(owned); }))
        << "the window minimised on its own stayed minimised when its owner was restored";
    EXPECT_TRUE(linked());
  }
  DestroyWindow(owned);
  DestroyWindow(owner);
}

// A close request the window manager sends for a user action older than the program's last
// bringing the window forward (a second start handled first while the program was busy) is not
// for the window as it is now; a newer one, or one without a time, closes it.
TEST_F(dialog_window_x11_test, a_close_request_older_than_the_last_bringing_forward_is_dropped) {
  // The window only notes the close command, as a browser dialog hides instead.
  HWND window = show_popup({100, 100, 500, 400}, [](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    // The low four bits of a WM_SYSCOMMAND wparam are used internally by the system, so they are
    // masked off before comparing with SC_CLOSE.
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE) return 0;
    return std::nullopt;
  });
  const Window x_window = test_support::x_window_of(window);
  // The GDK window, needed to read the X server time.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(win::gtk_window_of(window)));
  // Builds the WM_PROTOCOLS / WM_DELETE_WINDOW client message a window manager sends, with the
  // user action's time in the second data word.
  const auto ask_to_close = [&](guint32 time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x_window;
    event.xclient.message_type = XInternAtom(screen.display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(screen.display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(screen.display(), x_window, False, NoEventMask, &event);
    XFlush(screen.display());
  };
  // Closes are logged through the answer path, so each request that gets through counts once.
  const auto closes_asked = [&] {
    return std::count_if(received.begin(), received.end(), [](const received_message& m) {
      return m.message == WM_SYSCOMMAND && (m.wparam & 0xFFF0) == SC_CLOSE;
    });
  };

  // Taken before the 50 ms pause, so the bringing forward that follows carries a later time.
  const guint32 before = gdk_x11_get_server_time(surface);
  pump_until([] { return false; }, 50ms);
  SetForegroundWindow(window);
  // Older than that bringing forward, so it must be dropped.
  ask_to_close(before);
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(closes_asked(), 0) << "a stale close request closed the window";

  // The current server time is newer than the last bringing forward, so this request closes.
  ask_to_close(gdk_x11_get_server_time(surface));
  EXPECT_TRUE(pump_until([&] { return closes_asked() == 1; })) << "a close request after it did not close the window";
  SetForegroundWindow(window);
  // Time 0, CurrentTime in X, carries no time; such a request always closes.
  ask_to_close(0);
  EXPECT_TRUE(pump_until([&] { return closes_asked() == 2; })) << "a close request without a time did not close the window";
  DestroyWindow(window);
}

}  // namespace


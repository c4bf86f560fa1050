// Layered windows on the X display as a user meets them (needs X, a window manager, and a
// compositing manager, which the fixture starts when none runs): what shows on the screen,
// clicks and caption drags through XTest, taskbar hints and the X cursor.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/gtk/gtk_host.h"
#include "platform/win/tests/layered_pictures.h"
#include "platform/win/windows.h"
#include "tests/support/gui_thread_fixture.h"
#include "platform/win/tests/x11_screen.h"

namespace {

// One recorded window message: its id, wparam and the point unpacked from lparam, which for mouse
// messages is in client coordinates.
struct seen_message {
  UINT message;
  WPARAM wparam;
  POINT point;
};
// Button, caption-press and end-of-move messages in arrival order. It is global because
// record_proc is a plain function, and SetUp clears it so each test starts empty.
std::vector<seen_message> seen;
// The value record_proc returns for WM_NCHITTEST. HTCAPTION turns a press into a caption press,
// which the drag test relies on; SetUp sets it back to HTCLIENT.
LRESULT hit_test_answer = HTCLIENT;
// Count of WM_MOUSEMOVE messages; point_into and the key test wait for it to rise above zero.
int mouse_moves = 0;
std::vector<seen_message> keys_and_focus;  // keys, focus, leave, display changes

// Answers WM_NCHITTEST itself without calling DefWindowProcW. Every other message is recorded in
// one of the two lists where it matches, then passed to DefWindowProcW, so default handling such
// as a caption drag still runs.
LRESULT record_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST: return hit_test_answer;
    case WM_MOUSEMOVE: ++mouse_moves; break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_MOUSELEAVE:
    case WM_DISPLAYCHANGE:
      // Unsigned halves of lparam. For WM_DISPLAYCHANGE these are the screen width and height,
      // which the last test compares with the X screen size.
      keys_and_focus.push_back({message, wparam, {LOWORD(lparam), HIWORD(lparam)}});
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONDOWN:
    case WM_EXITSIZEMOVE:
      // GET_X_LPARAM and GET_Y_LPARAM sign-extend, so a point left of or above the client area
      // stays negative.
      seen.push_back({message, wparam, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}});
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Searches `seen` by default; tests that check keys, focus, leaving or display changes pass
// keys_and_focus instead.
bool has_message(UINT message, const std::vector<seen_message>& messages = seen) {
  return std::any_of(messages.begin(), messages.end(), [message](const seen_message& m) { return m.message == message; });
}

using layered_pictures::paint;
using layered_pictures::picture;

class layered_x11_test : public test_support::gui_thread_test {
 protected:
  layered_x11_test() : gui_thread_test(win::gui_backend::gtk) {}

  void SetUp() override {
    gui_thread_test::SetUp();
    // When the base fixture has skipped the test, no X screen is opened and no window class is
    // registered.
    if (IsSkipped()) return;
    screen_.emplace();
    display_ = screen_->display();
    // A failure here ends the test before any window is created.
    ASSERT_TRUE(screen_->start_compositor());
    // These globals outlive each test, so they are reset here before any window can send messages.
    seen.clear();
    hit_test_answer = HTCLIENT;
    mouse_moves = 0;
    keys_and_focus.clear();
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = record_proc;
    window_class.lpszClassName = L"LayeredX11Test";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Registers the class name that create() uses, with record_proc and the arrow cursor that the
    // cursor test starts from.
    RegisterClassExW(&window_class);
  }

  void TearDown() override {
    // Releases the X screen helper before the base fixture tears down, the reverse of the order
    // SetUp used.
    screen_.reset();
    gui_thread_test::TearDown();
  }

  // Turns a screen rectangle into origin plus size for a visible, frameless popup. For example,
  // {400, 300, 600, 400} becomes 200 x 100 at (400, 300).
  HWND create(DWORD ex_style, RECT rect) {
    HWND window = CreateWindowExW(ex_style, L"LayeredX11Test", L"", WS_POPUP | WS_VISIBLE, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
  }

  // Pumps until the GTK top-level is mapped and its GDK origin equals `origin`. Returns false if
  // pump_until gives up first, for example while the surface does not exist yet.
  bool mapped_at(HWND window, POINT origin) {
    return pump_until([&] {
      GtkWindow* top = win::gtk_window_of(window);
      GdkWindow* surface = top ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
      if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(top))) return false;
      int x = 0;
      int y = 0;
      gdk_window_get_origin(surface, &x, &y);
      return x == origin.x && y == origin.y;
    });
  }

  unsigned long screen_pixel(int x, int y) { return screen_->pixel(x, y); }
  void move_pointer(int x, int y) { screen_->move_pointer(x, y); }
  void press_left(bool down) { screen_->press_left(down); }

  // An opaque layered window at (400, 300), 200 x 100, settled, with the pointer over it at
  // client point `pointer`.
  HWND opaque_window_under_pointer(POINT pointer) {
    HWND window = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {400, 300, 600, 400});
    EXPECT_TRUE(mapped_at(window, {400, 300}));
    // Gives the window its full 200 x 100 content, so the pointer lands on painted pixels.
    EXPECT_TRUE(paint(window, picture(200, 100, 200, 0xFF3060A0), 200, 100));
    // Lets configure events caused by mapping and painting pass before the pointer is moved.
    settle();
    // Raises the window and waits for a first WM_MOUSEMOVE before the final pointer move.
    // Otherwise a press that follows at once could reach a window that is not yet under the
    // pointer.
    point_into(window, 400 + pointer.x, 300 + pointer.y);
    move_pointer(400 + pointer.x, 300 + pointer.y);
    return window;
  }

  // Puts the pointer over the window, raised above other tests' windows, once it gets motion.
  void point_into(HWND window, int x, int y) {
    gtk_window_present(win::gtk_window_of(window));
    mouse_moves = 0;
    // Moves the pointer again on every pump until a WM_MOUSEMOVE arrives, because a single move
    // can happen before the window is raised.
    ASSERT_TRUE(pump_until([&] {
      move_pointer(x + mouse_moves % 2, y);
      return mouse_moves > 0;
    })) << "the pointer does not reach the window";
  }

  // Lets the window settle (configure events right after our own changes are taken as echoes).
  void settle() {
    // pump_until turns true only after this deadline, so the call just pumps messages for about
    // 700 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; });
  }

  // Reads up to 64 atoms of _NET_WM_STATE from the window's X window and returns their names. The
  // result is empty when the property is missing or the read fails.
  std::vector<std::string> wm_state(HWND window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(win::gtk_window_of(window)));
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(display_, gdk_x11_window_get_xid(surface), XInternAtom(display_, "_NET_WM_STATE", False),
                           0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
      for (unsigned long i = 0; i < count; ++i) {
        // Each name returned by X is copied into the vector, then freed.
        char* name = XGetAtomName(display_, reinterpret_cast<Atom*>(data)[i]);
        names.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    return names;
  }

  // Uses the name XFixes gives the current pointer image; returns an empty string when there is no
  // image or the image has no name.
  std::string pointer_cursor_name() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image) return {};
    std::string name = image->name ? image->name : "";
    XFree(image);
    return name;
  }

  // Kept in an optional so it is created only once SetUp knows the test runs, and destroyed first
  // in TearDown.
  std::optional<test_support::x11_screen> screen_;
  Display* display_ = nullptr;
};

// A green window below and a red window above at (150, 150), 200 x 100, whose picture has alpha 0
// in part of it.
TEST_F(layered_x11_test, the_desktop_shows_through_where_the_picture_is_transparent) {
  HWND below = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {100, 100, 400, 300});
  ASSERT_TRUE(mapped_at(below, {100, 100}));
  EXPECT_TRUE(paint(below, picture(300, 200, 300, 0xFF00C000), 300, 200));
  HWND above = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {150, 150, 350, 250});
  ASSERT_TRUE(mapped_at(above, {150, 150}));
  EXPECT_TRUE(paint(above, picture(200, 100, 100, 0xFFC00000), 200, 100));

  // (160, 160) lies inside the upper window, so it must show red.
  EXPECT_TRUE(pump_until([&] { return screen_pixel(160, 160) == 0xC00000; })) << std::hex << screen_pixel(160, 160);
  // (300, 200) is client point (150, 50) of the upper window; green must show through there.
  EXPECT_TRUE(pump_until([&] { return screen_pixel(300, 200) == 0x00C000; }))
      << "alpha 0 shows the window below: " << std::hex << screen_pixel(300, 200);
  // (120, 120) is covered only by the lower window.
  EXPECT_EQ(screen_pixel(120, 120), 0x00C000u);
}

TEST_F(layered_x11_test, a_dirty_rectangle_redraws_that_part_and_the_rest_stays_on_the_screen) {
  HWND window = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {100, 100, 300, 200});
  ASSERT_TRUE(mapped_at(window, {100, 100}));
  layered_pictures::dib_section section(200, 100);
  section.fill({0, 0, 200, 100}, 0xFF0000C0);
  ASSERT_TRUE(section.show(window, nullptr));
  // Waits until the first full show reaches the screen before any partial update.
  ASSERT_TRUE(pump_until([&] { return screen_pixel(250, 150) == 0x0000C0; })) << std::hex << screen_pixel(250, 150);

  // Client rectangle (10, 10)–(30, 20) maps to screen (110, 110)–(130, 120).
  section.fill({10, 10, 30, 20}, 0xFFC00000);
  const RECT dirty{10, 10, 30, 20};
  ASSERT_TRUE(section.show(window, &dirty));
  EXPECT_TRUE(pump_until([&] { return screen_pixel(115, 115) == 0xC00000; })) << std::hex << screen_pixel(115, 115);
  settle();
  // After settling, pixels outside the dirty rectangle must still show the earlier blue, both far
  // away and at x 131, just past its right edge.
  EXPECT_EQ(screen_pixel(250, 150), 0x0000C0u);
  EXPECT_EQ(screen_pixel(131, 115), 0x0000C0u);

  // The last 50 x 50 of the window, which is screen (250, 150)–(300, 200); (299, 199) is its last
  // pixel.
  const RECT bottom_right{150, 50, 200, 100};
  section.fill(bottom_right, 0xFFC00000);
  ASSERT_TRUE(section.show(window, &bottom_right));
  EXPECT_TRUE(pump_until([&] { return screen_pixel(299, 199) == 0xC00000; })) << std::hex << screen_pixel(299, 199);
  // The red from the previous partial update must survive this one.
  EXPECT_EQ(screen_pixel(115, 115), 0xC00000u);
  EXPECT_EQ(screen_pixel(200, 150), 0x0000C0u);
}

TEST_F(layered_x11_test, a_click_arrives_as_button_messages_in_client_coordinates) {
  // Client (10, 20) is screen (410, 320).
  opaque_window_under_pointer({10, 20});
  press_left(true);
  press_left(false);
  ASSERT_TRUE(pump_until([] { return has_message(WM_LBUTTONUP); }));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_LBUTTONDOWN);
  // The button-down message reports the left button as held.
  EXPECT_EQ(seen[0].wparam, MK_LBUTTON);
  EXPECT_EQ(seen[0].point.x, 10);
  EXPECT_EQ(seen[0].point.y, 20);
  EXPECT_EQ(seen[1].message, WM_LBUTTONUP);
  EXPECT_EQ(seen[1].point.x, 10);
  EXPECT_EQ(seen[1].point.y, 20);
}

// The pointer starts at client (20, 10), which is screen (420, 310). Ten steps of (+5, +3) end at
// (470, 340), so the window must move by (50, 30) to (450, 330).
TEST_F(layered_x11_test, a_drag_on_the_caption_moves_the_window) {
  hit_test_answer = HTCAPTION;
  HWND window = opaque_window_under_pointer({20, 10});
  press_left(true);
  for (int step = 1; step <= 10; ++step) {
    move_pointer(420 + step * 5, 310 + step * 3);
    // Pumps for 30 ms each step; the predicate is never true, so this is only a pause between
    // motions.
    pump_until([] { return false; }, std::chrono::milliseconds(30));
  }
  press_left(false);
  EXPECT_TRUE(pump_until([&] {
    RECT rect;
    GetWindowRect(window, &rect);
    return rect.left == 450 && rect.top == 330;
  }));
  EXPECT_TRUE(pump_until([] { return has_message(WM_EXITSIZEMOVE); }));
  ASSERT_FALSE(seen.empty());
  // With HTCAPTION answered, the press arrives as a non-client press carrying the hit-test code.
  EXPECT_EQ(seen[0].message, WM_NCLBUTTONDOWN);
  EXPECT_EQ(seen[0].wparam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_FALSE(has_message(WM_LBUTTONDOWN)) << "the caption press is not a client press";
}

TEST_F(layered_x11_test, a_window_moved_hidden_and_shown_again_keeps_its_place) {
  HWND window = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {500, 200, 600, 260});
  ASSERT_TRUE(mapped_at(window, {500, 200}));
  // The window becomes 300 x 200 at (100, 80), so the expected rectangle is (100, 80, 400, 280).
  MoveWindow(window, 100, 80, 300, 200, TRUE);
  ASSERT_TRUE(mapped_at(window, {100, 80}));
  settle();
  ShowWindow(window, SW_HIDE);
  // The window must be unmapped before it is shown again, or the re-show would test nothing.
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(win::gtk_window_of(window))); }));
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_TRUE(mapped_at(window, {100, 80}));
  settle();
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{100, 80, 400, 280}));
}

TEST_F(layered_x11_test, tool_windows_stay_off_the_taskbar_and_app_windows_on_it) {
  HWND tool = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {10, 10, 60, 60});
  HWND app = create(WS_EX_LAYERED | WS_EX_APPWINDOW, {80, 10, 130, 60});
  ASSERT_TRUE(mapped_at(tool, {10, 10}));
  ASSERT_TRUE(mapped_at(app, {80, 10}));
  auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The tool window's state is polled because the window manager may set it after mapping.
  EXPECT_TRUE(pump_until([&] {
    const auto state = wm_state(tool);
    return has(state, "_NET_WM_STATE_SKIP_TASKBAR") && has(state, "_NET_WM_STATE_SKIP_PAGER");
  }));
  // The app window's state is read once, after the tool window's state has arrived.
  EXPECT_FALSE(has(wm_state(app), "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_FALSE(has(wm_state(app), "_NET_WM_STATE_SKIP_PAGER"));
}

TEST_F(layered_x11_test, the_cursor_set_on_the_window_is_its_x_cursor) {
  HWND window = opaque_window_under_pointer({50, 50});  // SetCursor shows on the window the mouse is over
  const std::string arrow = pointer_cursor_name();
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  // The hand cursor must appear under the X cursor name "pointer".
  EXPECT_TRUE(pump_until([&] { return pointer_cursor_name() == "pointer"; })) << pointer_cursor_name() << " after " << arrow;
  // A class cursor change must also reach the X cursor, here as the text cursor.
  SetClassLongW(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_IBEAM))));
  EXPECT_TRUE(pump_until([&] { return pointer_cursor_name() == "text"; })) << pointer_cursor_name();
  // Clears the cursor set on the window.
  SetCursor(nullptr);
}

TEST_F(layered_x11_test, keys_focus_and_leaving_arrive_as_window_messages) {
  HWND window = create(WS_EX_LAYERED | WS_EX_APPWINDOW, {400, 300, 600, 400});
  ASSERT_TRUE(mapped_at(window, {400, 300}));
  EXPECT_TRUE(paint(window, picture(200, 100, 200, 0xFF3060A0), 200, 100));
  gtk_window_present(win::gtk_window_of(window));
  // Focus must arrive before keys are faked, or the key events could go elsewhere.
  ASSERT_TRUE(pump_until([] { return has_message(WM_SETFOCUS, keys_and_focus); }));

  const KeyCode a = XKeysymToKeycode(display_, XK_a);
  XTestFakeKeyEvent(display_, a, True, CurrentTime);
  XTestFakeKeyEvent(display_, a, False, CurrentTime);
  XFlush(display_);
  ASSERT_TRUE(pump_until([] { return has_message(WM_KEYUP, keys_and_focus); }));
  std::vector<std::pair<UINT, WPARAM>> keys;
  for (const auto& m : keys_and_focus) {
    if (m.message == WM_KEYDOWN || m.message == WM_CHAR || m.message == WM_KEYUP) keys.emplace_back(m.message, m.wparam);
  }
  // The key 'a' must give a key-down and key-up with virtual key 'A', and a WM_CHAR 'a' between
  // them.
  EXPECT_EQ(keys, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}}));

  // (450, 350) is inside the window (400–600, 300–400). The pointer must enter before leaving can
  // be reported.
  move_pointer(450, 350);
  ASSERT_TRUE(pump_until([] { return mouse_moves > 0; }));
  // (900, 900) is outside the window, which must then receive WM_MOUSELEAVE.
  move_pointer(900, 900);
  EXPECT_TRUE(pump_until([] { return has_message(WM_MOUSELEAVE, keys_and_focus); }));

  HWND other = create(WS_EX_LAYERED | WS_EX_APPWINDOW, {700, 300, 800, 400});
  ASSERT_TRUE(mapped_at(other, {700, 300}));
  // Presenting a second window moves focus away, which must give the first window WM_KILLFOCUS.
  gtk_window_present(win::gtk_window_of(other));
  EXPECT_TRUE(pump_until([] { return has_message(WM_KILLFOCUS, keys_and_focus); }));
}

TEST_F(layered_x11_test, a_screen_change_tells_every_top_level_window_the_bits_per_pixel) {
  HWND window = create(WS_EX_LAYERED | WS_EX_TOOLWINDOW, {10, 10, 60, 60});
  ASSERT_TRUE(mapped_at(window, {10, 10}));
  // Emits the screen's size-changed signal directly, without changing the real screen.
  g_signal_emit_by_name(gdk_screen_get_default(), "size-changed");
  ASSERT_TRUE(pump_until([] { return has_message(WM_DISPLAYCHANGE, keys_and_focus); }));
  const auto& change = keys_and_focus.back();
  // WM_DISPLAYCHANGE carries bits per pixel in wparam, and width and height in lparam.
  EXPECT_EQ(change.wparam, 32u) << "a depth of 24 is stored in 32 bits";
  EXPECT_EQ(change.point.x, WidthOfScreen(DefaultScreenOfDisplay(display_)));
  EXPECT_EQ(change.point.y, HeightOfScreen(DefaultScreenOfDisplay(display_)));
}

}  // namespace

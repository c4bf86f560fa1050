// Mouse input: GDK events as mouse messages, and the thread's mouse hooks in front of windows
// (on both backends).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/gtk/gtk_input.h"
#include "platform/win/tests/backend_contract.h"
#include "platform/win/windows.h"

namespace {

GdkEvent button_event(GdkEventType type, guint button, guint state) {
  GdkEvent event{};
  event.button.type = type;
  event.button.button = button;
  event.button.state = state;
  return event;
}

GdkEvent scroll_event(GdkScrollDirection direction, double delta_y, guint state) {
  GdkEvent event{};
  event.scroll.type = GDK_SCROLL;
  event.scroll.direction = direction;
  event.scroll.delta_y = delta_y;
  event.scroll.state = state;
  return event;
}

GdkEvent motion_event(guint state) {
  GdkEvent event{};
  event.motion.type = GDK_MOTION_NOTIFY;
  event.motion.state = state;
  return event;
}

// Puts the key flags in the low word and the delta, as a signed 16-bit value, in the high word;
// for example, -120 becomes 0xFF88 in the high word, as WM_MOUSEWHEEL carries it.
WPARAM wheel(WORD flags, int delta) { return MAKEWPARAM(flags, static_cast<WORD>(static_cast<std::int16_t>(delta))); }

// The expected wparam is the key state after the event, not the GDK state before it. A press adds
// its button and a release drops it; for "right release, left held" the state has buttons 1 and 3,
// but only MK_LBUTTON remains.
TEST(mouse_messages, gdk_events_give_the_message_and_the_key_flags_after_the_event) {
  struct case_t {
    const char* what;
    GdkEvent event;
    bool double_click;
    UINT message;
    WPARAM wparam;
  } cases[] = {
      {"left press", button_event(GDK_BUTTON_PRESS, 1, 0), false, WM_LBUTTONDOWN, MK_LBUTTON},
      {"left release", button_event(GDK_BUTTON_RELEASE, 1, GDK_BUTTON1_MASK), false, WM_LBUTTONUP, 0},
      {"left double click", button_event(GDK_BUTTON_PRESS, 1, 0), true, WM_LBUTTONDBLCLK, MK_LBUTTON},
      {"middle press", button_event(GDK_BUTTON_PRESS, 2, 0), false, WM_MBUTTONDOWN, MK_MBUTTON},
      {"middle release", button_event(GDK_BUTTON_RELEASE, 2, GDK_BUTTON2_MASK), false, WM_MBUTTONUP, 0},
      {"right press with shift", button_event(GDK_BUTTON_PRESS, 3, GDK_SHIFT_MASK), false, WM_RBUTTONDOWN,
       MK_RBUTTON | MK_SHIFT},
      {"right release, left held", button_event(GDK_BUTTON_RELEASE, 3, GDK_BUTTON1_MASK | GDK_BUTTON3_MASK), false,
       WM_RBUTTONUP, MK_LBUTTON},
      {"right double click", button_event(GDK_BUTTON_PRESS, 3, 0), true, WM_RBUTTONDBLCLK, MK_RBUTTON},
      {"drag with control", motion_event(GDK_BUTTON1_MASK | GDK_CONTROL_MASK), false, WM_MOUSEMOVE,
       MK_LBUTTON | MK_CONTROL},
      {"wheel up", scroll_event(GDK_SCROLL_UP, 0, 0), false, WM_MOUSEWHEEL, wheel(0, 120)},
      {"wheel down with shift", scroll_event(GDK_SCROLL_DOWN, 0, GDK_SHIFT_MASK), false, WM_MOUSEWHEEL,
       wheel(MK_SHIFT, -120)},
      {"smooth wheel down", scroll_event(GDK_SCROLL_SMOOTH, 1.0, 0), false, WM_MOUSEWHEEL, wheel(0, -120)},
  };
  // Each case is labelled with its name, so a failing row can be told apart from the others in the
  // table.
  for (const auto& c : cases) {
    const auto message = win::mouse_message_of(c.event, c.double_click);
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->message, c.message) << c.what;
    EXPECT_EQ(message->wparam, c.wparam) << c.what;
  }
}

// Buttons other than 1 to 3, sideways scrolling and a smooth scroll with zero delta_y give no
// message. A GDK_2BUTTON_PRESS gives none either, because double clicks are reported through the
// double_click flag of a plain press.
TEST(mouse_messages, other_buttons_sideways_and_still_scrolling_give_none) {
  EXPECT_FALSE(win::mouse_message_of(button_event(GDK_BUTTON_PRESS, 8, 0), false));
  EXPECT_FALSE(win::mouse_message_of(scroll_event(GDK_SCROLL_LEFT, 0, 0), false));
  EXPECT_FALSE(win::mouse_message_of(scroll_event(GDK_SCROLL_SMOOTH, 0, 0), false));
  EXPECT_FALSE(win::mouse_message_of(button_event(GDK_2BUTTON_PRESS, 1, 0), false));
}

GdkEvent press_at(GdkEventType type, guint button, double x_root, double y_root) {
  GdkEvent event = button_event(type, button, 0);
  event.button.x_root = x_root;
  event.button.y_root = y_root;
  return event;
}

// The previous press is given in screen (root) coordinates. The cases expect each axis to be
// allowed to differ by up to distance: 495,405 is 5 off on both axes and counts, while 494 is 6
// off and does not. The queued event must be a 2-button press of the same button.
TEST(mouse_messages, a_press_completes_a_double_click_reported_by_gdk_only_near_the_press_before) {
  constexpr int distance = 5;
  const GdkEvent press = press_at(GDK_BUTTON_PRESS, 1, 500, 400);
  const GdkEvent reported = press_at(GDK_2BUTTON_PRESS, 1, 500, 400);
  const GdkEvent reported_right = press_at(GDK_2BUTTON_PRESS, 3, 500, 400);
  const GdkEvent motion = motion_event(0);
  struct case_t {
    const char* what;
    const GdkEvent* reported;
    double previous_x, previous_y;
    bool double_click;
  } cases[] = {
      {"reported at the same spot", &reported, 500, 400, true},
      {"reported, as far as the limit", &reported, 495, 405, true},
      {"reported, one pixel past the limit", &reported, 494, 400, false},
      {"reported, the window moved 50 by 40 between the presses", &reported, 450, 360, false},
      {"not reported", nullptr, 500, 400, false},
      {"another event queued", &motion, 500, 400, false},
      {"reported for another button", &reported_right, 500, 400, false},
  };
  for (const auto& c : cases) {
    // The queued event is passed as a pointer, and nullptr stands for nothing queued.
    EXPECT_EQ(win::completes_double_click(press.button, c.reported, c.previous_x, c.previous_y, distance), c.double_click)
        << c.what;
  }
}

// What reached the hooks and the window, in order.
std::vector<std::string> seen;
// When this is nonzero, second_hook_proc returns it instead of the chain's result, and the cases
// expect that to keep the message from the window.
LRESULT hook_answer = 0;
// These are globals because each hook procedure needs its own handle to call CallNextHookEx.
HHOOK first_hook = nullptr, second_hook = nullptr;

// Builds one log entry as "who message handle x,y", for example "first 512 <handle> 97,107", so
// whole sequences can be compared as strings.
std::string describe(const char* who, UINT message, HWND window, POINT point) {
  return std::string(who) + " " + std::to_string(message) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
         " " + std::to_string(point.x) + "," + std::to_string(point.y);
}

// Only logs and passes the message on, so it never blocks delivery by itself.
LRESULT first_hook_proc(int code, WPARAM message, LPARAM info) {
  const auto* hook = reinterpret_cast<const MOUSEHOOKSTRUCT*>(info);
  seen.push_back(describe("first", static_cast<UINT>(message), hook->hwnd, hook->pt));
  return CallNextHookEx(first_hook, code, message, info);
}

// Calls the rest of the chain before choosing its answer, so the first hook still logs the message
// when hook_answer blocks the window. That is why two entries are expected in that case.
LRESULT second_hook_proc(int code, WPARAM message, LPARAM info) {
  const auto* hook = reinterpret_cast<const MOUSEHOOKSTRUCT*>(info);
  seen.push_back(describe("second", static_cast<UINT>(message), hook->hwnd, hook->pt));
  const LRESULT next = CallNextHookEx(second_hook, code, message, info);
  return hook_answer ? hook_answer : next;
}

// Logs only messages in the mouse range, with the client point unpacked from lparam and the key
// flags from wparam. Everything else goes to DefWindowProcW.
LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST)
    seen.push_back(describe("window", message, window, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) + " " +
                   std::to_string(wparam));
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs on both backends through gui_thread_test; the window is created on the test's GUI thread.
template <class Backend>
class mouse_hooks : public backend_contract::gui_thread_test<Backend> {
 protected:
  // The base SetUp must run first so the backend is ready before a class is registered or a window
  // is created.
  void SetUp() override {
    backend_contract::gui_thread_test<Backend>::SetUp();
    // Clears the log so that entries from an earlier test never appear in this one.
    seen.clear();
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.lpszClassName = L"MouseTest";
    RegisterClassExW(&window_class);
    // The window sits at 100,100, so the screen point 105,106 used in the test matches the client
    // point 5,6.
    window = CreateWindowExW(0, L"MouseTest", L"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                             nullptr, nullptr);
  }
  HWND window = nullptr;
};
TYPED_TEST_SUITE(mouse_hooks, backend_contract::both_backends, backend_contract::backend_name);

// With no hook installed yet, the press reaches only the window. 513 is WM_LBUTTONDOWN and 512 is
// WM_MOUSEMOVE. The hooks log the screen point passed last, while the window logs the client point
// from lparam, and the newer hook runs first.
TYPED_TEST(mouse_hooks, hooks_see_each_message_newest_first_before_the_window) {
  EXPECT_TRUE(win::deliver_mouse_message(this->window, WM_LBUTTONDOWN, MK_LBUTTON, win::pack_point_lparam(5, 6), {105, 106}));
  first_hook = SetWindowsHookExW(WH_MOUSE, first_hook_proc, nullptr, GetCurrentThreadId());
  second_hook = SetWindowsHookExW(WH_MOUSE, second_hook_proc, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(first_hook && second_hook);
  EXPECT_TRUE(win::deliver_mouse_message(this->window, WM_MOUSEMOVE, 0, win::pack_point_lparam(-3, 7), {97, 107}));
  const std::string id = std::to_string(reinterpret_cast<std::uintptr_t>(this->window));
  EXPECT_EQ(seen, (std::vector<std::string>{"window 513 " + id + " 5,6 1", "second 512 " + id + " 97,107",
                                            "first 512 " + id + " 97,107", "window 512 " + id + " -3,7 0"}));

  seen.clear();
  hook_answer = 1;  // a hook keeps the message from the window
  // A blocked delivery returns false and only the two hooks log it.
  EXPECT_FALSE(win::deliver_mouse_message(this->window, WM_LBUTTONUP, 0, 0, {100, 100}));
  EXPECT_EQ(seen.size(), 2u);
  hook_answer = 0;

  seen.clear();
  EXPECT_TRUE(UnhookWindowsHookEx(second_hook));
  // Unhooking a handle a second time fails.
  EXPECT_FALSE(UnhookWindowsHookEx(second_hook));
  // With the second hook removed, the first hook logs first and the window still follows, which
  // gives two entries.
  win::deliver_mouse_message(this->window, WM_LBUTTONUP, 0, 0, {100, 100});
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("first", 0), 0u);
  EXPECT_TRUE(UnhookWindowsHookEx(first_hook));
}

// A hook type other than WH_MOUSE, a null procedure and the id of another thread are each rejected
// with nullptr.
TYPED_TEST(mouse_hooks, only_mouse_hooks_of_the_window_thread_are_installed) {
  EXPECT_EQ(SetWindowsHookExW(WH_MOUSE + 6, first_hook_proc, nullptr, GetCurrentThreadId()), nullptr);
  EXPECT_EQ(SetWindowsHookExW(WH_MOUSE, nullptr, nullptr, GetCurrentThreadId()), nullptr);
  DWORD other_thread = 0;
  // After join, this id belongs to a thread that has already ended.
  std::thread([&] { other_thread = GetCurrentThreadId(); }).join();
  EXPECT_NE(other_thread, GetCurrentThreadId());
  EXPECT_EQ(SetWindowsHookExW(WH_MOUSE, first_hook_proc, nullptr, other_thread), nullptr);
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(this->window, nullptr));
  // Calling CallNextHookEx with a null handle at the end of the chain returns 0.
  EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, WM_MOUSEMOVE, 0), 0);
}

}  // namespace

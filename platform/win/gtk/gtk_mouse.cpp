// Button, motion and scroll events over a window of the table, or over a widget a window hosts,
// become mouse messages of the window under the pointer (the capture window while one is set):
// the window's hooks and procedure get them before GTK hands the event to its widget. A hosted
// widget hears no crossing of its edges while a button pressed on it is down.
#include "platform/win/gtk/gtk_mouse.h"

#include <optional>
#include <utility>

#include "platform/win/detail/window_extras.h"

#include "platform/win/gtk/gtk_backends.h"
#include "platform/win/gtk/gtk_host.h"
#include "platform/win/gtk/gtk_input.h"
#include "platform/win/gtk/gtk_layered.h"
#include "platform/win/input.h"
#include "platform/win/messages.h"
#include "platform/win/mouse.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

// The screen position of the last press.
struct last_press_t {
  double x_root = 0;
  double y_root = 0;
};
last_press_t last_press;

// GDK's distance limit for a double click, in pixels.
int double_click_distance() {
  gint distance = 5;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-double-click-distance", &distance, nullptr);
  return distance;
}

// GDK queues the double-click report right behind the press that completes it.
bool press_completes_double_click(const GdkEvent& press) {
  const last_press_t previous = std::exchange(last_press, last_press_t{press.button.x_root, press.button.y_root});
  GdkEvent* next = gdk_event_peek();
  const bool double_click = win::completes_double_click(press.button, next, previous.x_root, previous.y_root, double_click_distance());
  if (next) gdk_event_free(next);
  return double_click;
}

// A hosted widget (an engine's view) keeps the pointer while a button it was pressed on is down,
// as the engine's window takes the capture on Windows: the moves are its window's wherever the
// pointer goes, over the window's other parts or past its edges.
bool held_by_hosted_widget(GdkEvent* event, GtkWidget* widget, HWND window) {
  GdkModifierType state{};
  constexpr auto buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
  return event->type != GDK_BUTTON_PRESS && hosted_widget(window) == widget && gdk_event_get_state(event, &state) &&
         (state & buttons);
}

// Meanwhile the widget hears no crossing of its edges, as the capture window on Windows hears
// none: the engine takes a crossing for a move with the button down, and X reports the leave
// ahead of the move, so in a window drag whose moves the mouse hooks keep from the page, the
// page selected from the press to the place past its edge. Each place the pointer goes to still
// comes as a move, which the hooks see; the crossings of the grab's end (the leave once the
// button is released) pass.
bool crossed_while_held(GdkEvent* event) {
  if ((event->type != GDK_ENTER_NOTIFY && event->type != GDK_LEAVE_NOTIFY) || event->crossing.mode != GDK_CROSSING_NORMAL)
    return false;
  GtkWidget* widget = gtk_get_event_widget(event);
  HWND window = widget ? window_of_widget(widget) : nullptr;
  return window && held_by_hosted_widget(event, widget, window);
}

// The event's position in the window table's screen coordinates and the window there.
bool locate(GdkEvent* event, HWND& target, POINT& cursor) {
  GtkWidget* widget = gtk_get_event_widget(event);
  HWND window = widget ? window_of_widget(widget) : nullptr;
  if (!window) return false;
  HWND root = GetAncestor(window, GA_ROOT);
  double x_root = 0;
  double y_root = 0;
  // Under a capture the pointer's moves count, and its owner may move windows as it goes (a grip):
  // a move on its way to the display is not counted twice. Otherwise the pointer lies on the
  // window as the display shows it.
  HWND capture = GetCapture();
  const std::optional<POINT> offset = table_offset(root, capture != nullptr);
  if (!offset || !gdk_event_get_root_coords(event, &x_root, &y_root)) return false;
  cursor = {offset->x + static_cast<LONG>(x_root), offset->y + static_cast<LONG>(y_root)};
  target = capture ? capture : held_by_hosted_widget(event, widget, window) ? window : deepest_window_at(root, cursor);
  return true;
}

// A left press outside the client area (WM_NCHITTEST) goes to the window as WM_NCLBUTTONDOWN;
// on the caption it starts a move. True when the press was taken so.
bool non_client_press(const GdkEvent& event, HWND target, POINT cursor) {
  const auto hit = SendMessageW(target, WM_NCHITTEST, 0, pack_point_lparam(cursor.x, cursor.y));
  if (hit == HTCLIENT) return false;
  SendMessageW(target, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), pack_point_lparam(cursor.x, cursor.y));
  if (hit == HTCAPTION) begin_caption_drag(target, event.button);
  return true;
}

// False when a hook kept the message from its window, or the event is not the widget's.
bool deliver(GdkEvent* event) {
  if (crossed_while_held(event)) return false;
  const bool double_click = event->type == GDK_BUTTON_PRESS && press_completes_double_click(*event);
  const auto message = mouse_message_of(*event, double_click);
  HWND target = nullptr;
  POINT cursor;
  if (!message || !locate(event, target, cursor)) return true;
  if (message->message == WM_LBUTTONDOWN && non_client_press(*event, target, cursor)) return false;
  POINT client = cursor;
  ScreenToClient(target, &client);
  const POINT& position = message->message == WM_MOUSEWHEEL ? cursor : client;  // the wheel reports screen coordinates
  return deliver_mouse_message(target, message->message, message->wparam, pack_point_lparam(position.x, position.y),
                               cursor);
}

void on_event(GdkEvent* event, gpointer) {
  if (deliver(event)) gtk_main_do_event(event);
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer window) {
  auto* hwnd = static_cast<HWND>(window);
  // Layered windows hear of every leave, tracked or not.
  if (event->detail != GDK_NOTIFY_INFERIOR) pointer_left(hwnd, (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0);
  return FALSE;
}

gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer window) {
  auto* hwnd = static_cast<HWND>(window);
  if (GetCapture() == hwnd) {
    ReleaseCapture();  // tells the window
  } else {
    SendMessageW(hwnd, WM_CAPTURECHANGED, 0, 0);
  }
  return FALSE;
}

GdkSeat* default_seat() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_default_seat(display) : nullptr;
}

}  // namespace

void start_gtk_mouse() { gdk_event_handler_set(on_event, nullptr, nullptr); }

void watch_pointer(GtkWidget* top, HWND window) {
  gtk_widget_add_events(top, GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(top, "leave-notify-event", G_CALLBACK(on_leave), window);
  g_signal_connect(top, "grab-broken-event", G_CALLBACK(on_grab_broken), window);
}

void hold_pointer(GtkWidget* top) {
  GdkSeat* seat = default_seat();
  if (!seat) return;
  GdkWindow* surface = top ? gtk_widget_get_window(top) : nullptr;
  if (!surface || !gdk_window_is_viewable(surface)) {
    gdk_seat_ungrab(seat);
    return;
  }
  gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace win::detail

#pragma once
// The X desktop as a user meets it, through the X command-line tools: the docked
// tray icon, windows of a process, their pixels and properties as the window manager and the
// compositing manager see them, and the mouse and keyboard through XTEST.
#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/e2e/desktop.h"

namespace e2e_support {

struct screen_rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool operator==(const screen_rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const screen_rect& rect);

// The work area the window manager publishes (_NET_WORKAREA): the screen less docked panels.
std::optional<screen_rect> work_area();

// The window of the icon docked in the tray host, waiting for it to dock.
std::optional<std::string> wait_for_tray_icon(const private_desktop& desktop, std::chrono::milliseconds limit = 30s);
std::optional<screen_rect> window_rect(const std::string& window);
// A digest of the window's pixels as they are on the screen.
std::string window_picture(const std::string& window);
// How many colours the window shows: a blank tray icon shows fewer than a drawn one.
int window_colours(const std::string& window);
// The windows the process shows.
std::vector<std::string> visible_windows(pid_t pid);
// Waits until the process shows a window that is not among `before`; that window.
std::optional<std::string> wait_for_new_window(pid_t pid, const std::vector<std::string>& before,
                                               std::chrono::milliseconds limit = 30s);
bool window_visible(const std::string& window);
// The process's visible window whose title is `title`, waiting for it to show.
std::optional<std::string> wait_for_titled_window(pid_t pid, const std::string& title,
                                                  std::chrono::milliseconds limit = 30s);
std::string window_title(const std::string& window);
// Whether the window has a bounding shape of its own (an X shape, not a plain rectangle).
bool window_shaped(const std::string& window);
// The atoms of the window's _NET_WM_STATE without their prefix ("HIDDEN", "SKIP_TASKBAR", ...).
std::vector<std::string> window_states(const std::string& window);
bool has_state(const std::string& window, const std::string& state);
// The window's _NET_WM_WINDOW_OPACITY (0xFFFFFFFF opaque); nullopt when it has none.
std::optional<unsigned long> window_opacity(const std::string& window);
// The managed windows from the bottom of the stack to its top, as the window manager tells
// (_NET_CLIENT_LIST_STACKING), with ids as xdotool prints them.
std::vector<std::string> stacking_order();
// Whether the window manager stacks `upper` above `lower`.
bool stacked_above(const std::string& upper, const std::string& lower);
// The window that has the keyboard focus as the window manager tells (_NET_ACTIVE_WINDOW).
std::string active_window();
// Whether the window stays (or becomes) the active one within `limit`.
bool wait_for_active(const std::string& window, std::chrono::milliseconds limit = 30s);

// Requests to the window manager as a pager or taskbar sends them (client messages): activate,
// close (the window manager's close request), and add states ("maximized_vert,maximized_horz").
void activate_window(const std::string& window);
void request_close(const std::string& window);
void request_states(const std::string& window, const std::string& states);

// Clicks `button` `count` times quickly (a double click) inside the window, 6 pixels from its
// right edge: a tray icon in a right-aligned panel keeps that place when its picture changes size.
void click_near_right_edge(const std::string& window, int button, int count = 1);
void move_pointer_away();
// Opens the menu of the tray icon `icon` of the process with a right click and waits until it
// shows. The pointer leaves the icon first, and the process shows `windows_shown` windows again
// (the icon's tooltip gone), so that the tooltip is not taken for the menu.
bool open_tray_menu(pid_t pid, const std::string& icon, std::size_t windows_shown);
// Presses a combination as xdotool names it ("ctrl+shift+F9", "Down", "Return").
void press_keys(const std::string& combination);
// Types `text` into the focused window, `delay` between two keys; a line break is Return.
void type_text(const std::string& text, std::chrono::milliseconds delay);
// Presses the left button at `from`, moves the pointer to `to` in steps of at most `step` pixels
// and releases it there.
struct screen_point {
  int x = 0;
  int y = 0;
};
void drag_pointer(screen_point from, screen_point to, int step = 10);
// The two halves of a drag, for a test that waits in between: the press and the moves to `to`,
// then one more move and the release.
void press_and_move_pointer(screen_point from, screen_point to, int step = 10);
void move_and_release_pointer(screen_point to);
// A flung drag: the press at `from`, one jump to `to` and the release there at once, before a
// window that follows the pointer has moved.
void fling_pointer(screen_point from, screen_point to);
void click_at(screen_point at);

}  // namespace e2e_support

/*
 * Queries and drives the X desktop by running command-line tools through run_tool and xdotool and
 * parsing their text output. xwininfo gives geometry, map state and shape; xprop gives root and
 * window properties; import gives pixel digests and colour counts; wmctrl sends window-manager
 * requests; xdotool searches windows, reads focus and sends keys and pointer moves. Window ids
 * travel as strings, and those passed to wmctrl or compared with _NET_CLIENT_LIST_STACKING are
 * first turned to decimal by decimal_id. The window-finding wait_for_ helpers poll through
 * test_support::wait_until and return whatever the last poll found.
 */
#include "tests/support/e2e/x_desktop.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "tests/support/wait_until.h"

namespace e2e_support {

namespace {

// Parses the integer after the first occurrence of `label`: std::stoi skips the blank after the
// colon and stops at the line end, so "Width: 24\n" yields 24. The result is nullopt only when the
// label is absent.
std::optional<int> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(text.substr(at + label.size()));
}

// The value of a window's property as xprop prints it after "= "; empty when it has none.
std::string property_value(const std::vector<std::string>& where, const std::string& property) {
  std::vector<std::string> args{"xprop"};
  args.insert(args.end(), where.begin(), where.end());
  args.push_back(property);
  const std::string text = run_tool(args).output;
  // Output with no "= " in it yields an empty value, which callers treat as an unset property.
  const auto equals = text.find("= ");
  if (equals == std::string::npos) return {};
  std::string value = text.substr(equals + 2);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// Base 0 lets stoul read both forms: "0x400001" becomes "4194305" and a decimal id stays as it is,
// so ids from xprop and xdotool compare equal.
std::string decimal_id(const std::string& window) { return std::to_string(std::stoul(window, nullptr, 0)); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const screen_rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

std::optional<screen_rect> work_area() {
  const std::string value = property_value({"-root"}, "_NET_WORKAREA");
  screen_rect area;
  // Only the first four numbers are read, and anything that does not yield all four gives nullopt.
  if (std::sscanf(value.c_str(), "%d, %d, %d, %d", &area.x, &area.y, &area.width, &area.height) != 4) return std::nullopt;
  return area;
}

std::optional<std::string> wait_for_tray_icon(const private_desktop& desktop, std::chrono::milliseconds limit) {
  // The icon is the innermost of the panel's largest windows (the host's socket holds it).
  std::optional<std::string> icon;
  // Each poll walks all docked windows and skips those that cannot be measured or are not
  // viewable. A tie on area goes to the later window in tray_icons() order.
  test_support::wait_until([&] {
    int largest = 0;
    for (unsigned long id : desktop.tray_icons()) {
      const std::string window = std::to_string(id);
      const auto rect = window_rect(window);
      if (!rect || rect->width * rect->height < largest || !window_visible(window)) continue;
      largest = rect->width * rect->height;
      icon = window;
    }
    // The wait ends once a window of at least 64 square pixels (8x8) is seen. `icon` keeps the
    // last candidate even when the limit runs out first.
    return largest >= 64;
  }, limit);
  return icon;
}

std::optional<screen_rect> window_rect(const std::string& window) {
  const std::string info = run_tool({"xwininfo", "-id", window}).output;
  const auto x = number_after(info, "Absolute upper-left X:"), y = number_after(info, "Absolute upper-left Y:");
  const auto width = number_after(info, "Width:"), height = number_after(info, "Height:");
  if (!x || !y || !width || !height) return std::nullopt;
  return screen_rect{*x, *y, *width, *height};
}

bool window_visible(const std::string& window) {
  return run_tool({"xwininfo", "-id", window}).output.find("Map State: IsViewable") != std::string::npos;
}

std::string window_picture(const std::string& window) {
  // %# asks import for the image's signature hash, so two captures compare equal only when their
  // pixels match.
  return run_tool({"import", "-window", window, "-format", "%#", "info:"}).output;
}

int window_colours(const std::string& window) {
  const std::string count = run_tool({"import", "-window", window, "-format", "%k", "info:"}).output;
  // %k is the number of distinct colours; empty output counts as 0.
  return count.empty() ? 0 : std::stoi(count);
}

std::vector<std::string> visible_windows(pid_t pid) {
  return xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
}

std::optional<std::string> wait_for_new_window(pid_t pid, const std::vector<std::string>& before,
                                               std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  test_support::wait_until([&] {
    for (const auto& window : visible_windows(pid))
      if (std::find(before.begin(), before.end(), window) == before.end()) found = window;
    return found.has_value();
  }, limit);
  return found;
}

std::optional<std::string> wait_for_titled_window(pid_t pid, const std::string& title,
                                                  std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  test_support::wait_until([&] {
    for (const auto& window : visible_windows(pid))
      if (window_title(window) == title) found = window;
    return found.has_value();
  }, limit);
  return found;
}

std::string window_title(const std::string& window) {
  const auto lines = xdotool({"getwindowname", window});
  return lines.empty() ? std::string() : lines.front();
}

bool window_shaped(const std::string& window) {
  // "No window shape defined" or "Window shape extents: ...".
  return run_tool({"xwininfo", "-shape", "-id", window}).output.find("Window shape extents") != std::string::npos;
}

std::vector<std::string> window_states(const std::string& window) {
  std::vector<std::string> states;
  std::istringstream atoms(property_value({"-id", window}, "_NET_WM_STATE"));
  const std::string prefix = "_NET_WM_STATE_";
  // A value such as "_NET_WM_STATE_HIDDEN, _NET_WM_STATE_SKIP_TASKBAR" is split at commas and
  // loses its leading blanks. Atoms without the prefix are dropped, giving {"HIDDEN",
  // "SKIP_TASKBAR"}; an unset property gives no states.
  for (std::string atom; std::getline(atoms, atom, ',');) {
    atom.erase(0, atom.find_first_not_of(' '));
    if (atom.starts_with(prefix)) states.push_back(atom.substr(prefix.size()));
  }
  return states;
}

bool has_state(const std::string& window, const std::string& state) {
  const auto states = window_states(window);
  return std::find(states.begin(), states.end(), state) != states.end();
}

std::optional<unsigned long> window_opacity(const std::string& window) {
  const std::string value = property_value({"-id", window}, "_NET_WM_WINDOW_OPACITY");
  if (value.empty()) return std::nullopt;
  return std::stoul(value);
}

std::vector<std::string> stacking_order() {
  std::vector<std::string> windows;
  const std::string text = run_tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
  const auto list = text.find("# ");  // "...: window id # 0x400001, 0x600002"
  if (list == std::string::npos) return windows;
  std::istringstream ids(text.substr(list + 2));
  // Each piece keeps its leading blank and the last keeps its newline; stoul in decimal_id skips
  // the first and stops at the second.
  for (std::string id; std::getline(ids, id, ',');) windows.push_back(decimal_id(id));
  return windows;
}

bool stacked_above(const std::string& upper, const std::string& lower) {
  const std::vector<std::string> order = stacking_order();
  const auto upper_at = std::find(order.begin(), order.end(), decimal_id(upper));
  const auto lower_at = std::find(order.begin(), order.end(), decimal_id(lower));
  // The list runs bottom to top, so `upper` is above when `lower` comes earlier. The answer is
  // false when either window is not in the list.
  return upper_at != order.end() && lower_at != order.end() && lower_at < upper_at;
}

std::string active_window() {
  const auto lines = xdotool({"getactivewindow"});
  return lines.empty() ? std::string() : lines.front();
}

bool wait_for_active(const std::string& window, std::chrono::milliseconds limit) {
  return test_support::wait_until([&] { return active_window() == window; }, limit);
}

void activate_window(const std::string& window) { xdotool({"windowactivate", window}); }

void request_close(const std::string& window) { run_tool({"wmctrl", "-i", "-c", decimal_id(window)}); }

void request_states(const std::string& window, const std::string& states) {
  // States are only ever added: "maximized_vert,maximized_horz" becomes "-b
  // add,maximized_vert,maximized_horz".
  run_tool({"wmctrl", "-i", "-r", decimal_id(window), "-b", "add," + states});
}

void click_near_right_edge(const std::string& window, int button, int count) {
  const auto rect = window_rect(window);
  if (!rect) return;
  // --sync waits for the pointer to arrive before clicking, and repeated clicks come 60 ms apart.
  xdotool({"mousemove", "--sync", std::to_string(rect->x + rect->width - 6), std::to_string(rect->centre_y()), "click",
           "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)});
}

void move_pointer_away() { xdotool({"mousemove", "--sync", "0", "0"}); }

bool open_tray_menu(pid_t pid, const std::string& icon, std::size_t windows_shown) {
  // The steps run in order: the pointer leaves, the process's window count settles back to
  // `windows_shown`, and only then is `before` taken. This way the window that appears after the
  // click is the menu. The settle wait's result is not checked, so after 10 s the click goes ahead
  // anyway.
  move_pointer_away();
  test_support::wait_until([&] { return visible_windows(pid).size() == windows_shown; }, 10s);
  const auto before = visible_windows(pid);
  click_near_right_edge(icon, 3);
  return wait_for_new_window(pid, before).has_value();
}

void press_keys(const std::string& combination) { xdotool({"key", combination}); }

void type_text(const std::string& text, std::chrono::milliseconds delay) {
  xdotool({"type", "--delay", std::to_string(delay.count()), text});
}

namespace {

std::vector<std::string> press_and_move_args(screen_point from, screen_point to, int step) {
  std::vector<std::string> args{"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y), "mousedown", "1"};
  // The slower axis sets the count. From (0,0) to (35,10) with step 10 there are max(1, 3, 1) = 3
  // moves.
  const int steps = std::max({1, std::abs(to.x - from.x) / step, std::abs(to.y - from.y) / step});
  for (int i = 1; i <= steps; ++i) {
    // Integer interpolation gives (11,3), (23,6) and (35,10) for that example, landing exactly on
    // `to` when i equals steps.
    const int x = from.x + (to.x - from.x) * i / steps, y = from.y + (to.y - from.y) * i / steps;
    args.insert(args.end(), {"sleep", "0.02", "mousemove", std::to_string(x), std::to_string(y)});
  }
  return args;
}

}  // namespace

void drag_pointer(screen_point from, screen_point to, int step) {
  std::vector<std::string> args = press_and_move_args(from, to, step);
  // A 0.1 s pause at `to` comes before the release.
  args.insert(args.end(), {"sleep", "0.1", "mouseup", "1"});
  xdotool(args);
}

void press_and_move_pointer(screen_point from, screen_point to, int step) { xdotool(press_and_move_args(from, to, step)); }

void move_and_release_pointer(screen_point to) {
  // No --sync here; the pause before release matches drag_pointer's.
  xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y), "sleep", "0.1", "mouseup", "1"});
}

void fling_pointer(screen_point from, screen_point to) {
  // With no sync and no sleeps, the press, the jump and the release reach the server back to back.
  xdotool({"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y), "mousedown", "1", "mousemove",
           std::to_string(to.x), std::to_string(to.y), "mouseup", "1"});
}

void click_at(screen_point at) {
  xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

}  // namespace e2e_support

/*
 * Drives and reads the X desktop by running the X command-line tools and parsing the text they
 * print. Window geometry and visibility come from xwininfo, pixel digests and colour counts from
 * ImageMagick's import, and window lists, pointer moves and key presses from xdotool.
 * wait_for_tray_icon and wait_for_new_window call these readers again and again through
 * wait_until, until the desktop shows what they look for or the limit runs out.
 */
#include "app_cashier/tests/e2e/x_desktop.h"

#include <algorithm>

#include "tests/support/wait_until.h"

namespace cashier_e2e {

namespace {

// Reads the integer that follows the first occurrence of label. std::stoi skips leading spaces and
// throws when no digits follow.
std::optional<int> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(text.substr(at + label.size()));
}

}  // namespace

std::optional<std::string> wait_for_tray_icon(const private_desktop& desktop, std::chrono::milliseconds limit) {
  // The icon is the innermost of the panel's largest windows (the host's socket holds it).
  std::optional<std::string> icon;
  test_support::wait_until([&] {
    int largest = 0;
    for (unsigned long id : desktop.tray_icons()) {
      const std::string window = std::to_string(id);
      const auto rect = window_rect(window);
      // A window whose area equals the largest so far still replaces it, so among nested windows
      // of the same size the one listed later is kept. Hidden windows and windows that cannot be
      // measured are skipped.
      if (!rect || rect->width * rect->height < largest || !window_visible(window)) continue;
      largest = rect->width * rect->height;
      icon = window;
    }
    // Done once a visible window of at least 64 square pixels, such as 8 by 8, has been found. On
    // timeout, icon keeps whatever window was picked last.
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
  // The %# format makes import print the image's signature hash, so any change in the pixels gives
  // a different string.
  return run_tool({"import", "-window", window, "-format", "%#", "info:"}).output;
}

int window_colours(const std::string& window) {
  const std::string count = run_tool({"import", "-window", window, "-format", "%k", "info:"}).output;
  // Empty output, for example when import fails, counts as 0 colours.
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

void click_near_right_edge(const std::string& window, int button, int count) {
  const auto rect = window_rect(window);
  if (!rect) return;
  // --sync waits until the pointer has arrived before clicking, and --delay spaces the repeated
  // clicks 60 ms apart. A window that cannot be measured gets no click at all.
  xdotool({"mousemove", "--sync", std::to_string(rect->x + rect->width - 6), std::to_string(rect->centre_y()), "click",
           "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)});
}

void move_pointer_away() { xdotool({"mousemove", "--sync", "0", "0"}); }

void press_keys(const std::string& combination) { xdotool({"key", combination}); }

}  // namespace cashier_e2e

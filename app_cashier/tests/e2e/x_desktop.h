#pragma once
// The X desktop as the console's user meets it, through the X command-line tools: the docked
// tray icon, windows of a process, their pixels, and the mouse and keyboard through XTEST.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_cashier/tests/e2e/cashier_run.h"

namespace cashier_e2e {

struct screen_rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int centre_y() const { return y + height / 2; }
};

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

// Clicks `button` `count` times quickly (a double click) inside the window, 6 pixels from its
// right edge: a tray icon in a right-aligned panel keeps that place when its picture changes size.
void click_near_right_edge(const std::string& window, int button, int count = 1);
void move_pointer_away();
// Presses a combination as xdotool names it ("ctrl+shift+F9", "Down", "Return").
void press_keys(const std::string& combination);

}  // namespace cashier_e2e

#pragma once
// The console's pop-up page windows as the user meets them: the probe page (page_driver.h) opened
// with pop_wnd in browser dialogs on a composited private desktop, found by their titles and read
// back with the X tools (x_desktop.h).
#include <optional>
#include <string>

#include "app_cashier/tests/e2e/probe_console.h"
#include "tests/support/e2e/x_desktop.h"

namespace cashier_e2e {

extern const std::string empty_ok;  // {"code":0,"data":"","msg":""}

// The rectangle pop_wnd gives a page of width × height at "center", "left_top" or "right_bottom"
// of the work area (`area`, the window manager's when not given), which starts at the primary
// monitor's top-left corner.
screen_rect placed_rect(const std::string& location, int width, int height);
screen_rect placed_rect(const std::string& location, int width, int height, const screen_rect& area);

// A screen colour "#RRGGBB" as its three channels.
struct colour {
  int red = 0, green = 0, blue = 0;
  static std::optional<colour> parse(const std::string& text);
  // The largest difference of a channel.
  int distance(const colour& other) const;
};

class popup_console_test : public probe_console_test {
 protected:
  private_desktop::options desktop_options() const override { return {.tray = true, .compositor = true}; }

  // pop_wnd of the probe page `name` titled `title`, with further members of the description
  // (`fields`, e.g. R"("location":"center","width":600)"); waits until the page asks for commands
  // and its dialog shows. The dialog's window, empty when it did not show.
  std::string open_popup(const std::string& name, const std::string& title, const std::string& fields);
  // The probe page "mainIndex" (title "main index") at the centre, 1280 × 800, resizable, with a
  // taskbar button; its window once it sits there, empty when it did not show.
  std::string open_main_index();
  static screen_rect main_index_rect() { return placed_rect("center", 1280, 800); }
  // A page call from the main page naming the page: {"wnd_id":"<name>"} as its parameter.
  std::string call_on(const std::string& call_name, const std::string& name);
  // The reply of is_pop_wnd_show for the page.
  std::string page_state(const std::string& name);
  static std::string state_reply(const std::string& name, bool closed, bool hided, bool minsized);

  // Waits until the window sits at `rect`.
  bool wait_for_rect(const std::string& window, const screen_rect& rect);
  // The size grip of the page "mainIndex": the console's visible 32 × 32 window.
  std::optional<std::string> grip_window();
  std::optional<colour> colour_at(int x, int y) const;
};

}  // namespace cashier_e2e

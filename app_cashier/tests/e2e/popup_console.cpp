/*
 * Helpers for end-to-end tests of the console's pop-up pages. They compute where pop_wnd should
 * place a page, parse screen colours, and drive pages through the console's calls. open_popup
 * sends pop_wnd with a JSON description built by concatenation, then waits first for the page to
 * ask for commands and then for a window with the title. open_main_index builds on it and also
 * waits for the centred rectangle. Failures are reported through gtest expectations, not
 * assertions, and come back as an empty string or nullopt.
 */
#include "app_cashier/tests/e2e/popup_console.h"

#include <algorithm>
#include <cstdlib>

#include "tests/support/wait_until.h"

namespace cashier_e2e {

const std::string empty_ok = R"({"code":0,"data":"","msg":""})";

screen_rect placed_rect(const std::string& location, int width, int height) {
  // When the window manager reports no work area, a default-constructed screen_rect is used
  // instead.
  return placed_rect(location, width, height, work_area().value_or(screen_rect{}));
}

screen_rect placed_rect(const std::string& location, int width, int height, const screen_rect& area) {
  if (location == "left_top") return {area.x, area.y, width, height};
  if (location == "right_bottom") return {area.right() - width, area.bottom() - height, width, height};
  // Any location other than the two names lands here; for example, a 1920 × 1080 area and a 1280 ×
  // 800 page give (320, 140).
  return {(area.width - width) / 2, (area.height - height) / 2, width, height};
}

std::optional<colour> colour::parse(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  const unsigned long value = std::stoul(text.substr(1), nullptr, 16);
  // For "#2266AA" the value is 0x2266AA, giving red 0x22, green 0x66 and blue 0xAA.
  return colour{static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)};
}

int colour::distance(const colour& other) const {
  // A distance of 0 means the channels match exactly, which is how the tests compare colours.
  return std::max({std::abs(red - other.red), std::abs(green - other.green), std::abs(blue - other.blue)});
}

std::string popup_console_test::open_popup(const std::string& name, const std::string& title,
                                           const std::string& fields) {
  // The fields are joined after a comma only when not empty; name and title go in unescaped, so
  // they must hold no quotes.
  const std::string description = R"({"wnd_id":")" + name + R"(","title":")" + title + R"(","url":")" +
                                  probe_page_url(name) + "\"" + (fields.empty() ? "" : "," + fields) + "}";
  EXPECT_EQ(call("pop_wnd", description), empty_ok) << description;
  EXPECT_TRUE(driver.wait_for_page(name, 30s)) << "the page " << name << " never asked for a command";
  const auto window = wait_for_titled_window(console->pid(), title, 20s);
  EXPECT_TRUE(window) << "no window titled " << title;
  return window.value_or("");
}

std::string popup_console_test::open_main_index() {
  const std::string window = open_popup(
      "mainIndex", "main index", R"("location":"center","width":1280,"height":800,"is_resizing":true,"is_taskbar_ico":true)");
  // Skipping the rectangle check when no window showed keeps one missing dialog from failing
  // twice.
  if (window.empty()) return window;
  EXPECT_TRUE(wait_for_rect(window, main_index_rect())) << "mainIndex at " << window_rect(window).value_or(screen_rect{});
  return window;
}

std::string popup_console_test::call_on(const std::string& call_name, const std::string& name) {
  return call(call_name, R"({"wnd_id":")" + name + R"("})");
}

std::string popup_console_test::page_state(const std::string& name) { return call_on("is_pop_wnd_show", name); }

std::string popup_console_test::state_reply(const std::string& name, bool closed, bool hided, bool minsized) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  // Tests compare this string whole with the console's reply, so member order and spelling matter.
  return std::string(R"({"code":0,"data":{"closed":)") + flag(closed) + R"(,"hided":)" + flag(hided) +
         R"(,"minsized":)" + flag(minsized) + R"(,"wnd_id":")" + name + R"("},"msg":""})";
}

bool popup_console_test::wait_for_rect(const std::string& window, const screen_rect& rect) {
  return test_support::wait_until([&] { return window_rect(window) == rect; }, 20s);
}

std::optional<std::string> popup_console_test::grip_window() {
  // The tray icon may be as large; it lives in the tray host's panel.
  const auto tray = desktop->tray_icons();
  std::optional<std::string> grip;
  test_support::wait_until([&] {
    for (const auto& window : visible_windows(console->pid())) {
      // Window ids are decimal strings, compared as numbers with the tray icon ids.
      if (std::find(tray.begin(), tray.end(), std::stoul(window)) != tray.end()) continue;
      const auto rect = window_rect(window);
      // The loop does not stop at a match, so the last 32 × 32 window listed is kept.
      if (rect && rect->width == 32 && rect->height == 32) grip = window;
    }
    // grip persists across polls, so waiting ends at the first poll that finds one.
    return grip.has_value();
  }, 20s);
  return grip;
}

std::optional<colour> popup_console_test::colour_at(int x, int y) const {
  return colour::parse(desktop->colour_at(x, y));
}

}  // namespace cashier_e2e

// Real mouse and keyboard input (XTEST) on the console's pop-up dialogs: dragging by the strip,
// resizing "mainIndex" by its size grip, codes a scanner types, and the screen lock.
#include <gtest/gtest.h>

#include "app_cashier/tests/e2e/popup_console.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "cpp_lib/framework/masked.h"
#include "platform/win/tests/screen_frames.h"
#include "tests/support/wait_until.h"

namespace cashier_e2e {
namespace {

class popup_input_e2e_test : public popup_console_test {
 protected:
  // Opens the page `name` at the centre, 600 × 400.
  std::string open_centred(const std::string& name) {
    return open_popup(name, name, R"("location":"center","width":600,"height":400)");
  }
  // Where the dialog is now, or an empty rectangle.
  static screen_rect rect_of(const std::string& window) { return window_rect(window).value_or(screen_rect{}); }
  // Whether the 32 × 32 grip sits at the dialog's lower right corner.
  static bool grip_at_corner_of(const std::string& grip, const std::string& dialog) {
    const screen_rect corner = rect_of(dialog);
    return rect_of(grip) == screen_rect{corner.right() - 32, corner.bottom() - 32, 32, 32};
  }
  static screen_rect moved(const screen_rect& rect, int dx, int dy) {
    return {rect.x + dx, rect.y + dy, rect.width, rect.height};
  }
  // "mainIndex" as the probe page drawn blue (the grip draws white at 5/255 over a page that is
  // not white; the probe page tells its size) with `top` (markup) at its top, resizable, `width` ×
  // `height` at the centre of `area` (the window manager's work area when not given); its window
  // once it sits there and the page has drawn.
  std::optional<std::string> open_blue_main_index(int width = 1200, int height = 800,
                                                  const std::optional<screen_rect>& area = std::nullopt,
                                                  const std::string& top = "") {
    std::string blue_probe = driver.probe_page_html();
    blue_probe.replace(blue_probe.find("<body>"), 6, "<body style=\"background:#2266AA;margin:0\">" + top);
    folder->write_app_file("html/blue.html", blue_probe);
    start_probe_console();
    EXPECT_EQ(call("pop_wnd", R"({"wnd_id":"mainIndex","title":"main index","url":")" +
                                  html_page_url("blue.html?name=mainIndex") + R"(","location":"center","width":)" +
                                  std::to_string(width) + R"(,"height":)" + std::to_string(height) +
                                  R"(,"is_resizing":true})"),
              empty_ok);
    const auto window = wait_for_titled_window(console->pid(), "main index");
    const screen_rect placed =
        area ? placed_rect("center", width, height, *area) : placed_rect("center", width, height);
    if (!window || !wait_for_rect(*window, placed)) return std::nullopt;
    const bool drawn = test_support::wait_until([&] {
      return colour_at(placed.centre_x(), placed.centre_y()).value_or(colour{}).distance(colour::parse("#2266AA").value()) == 0;
    });
    return drawn ? window : std::nullopt;
  }
  static constexpr std::uint32_t blue_page = 0x2266AA;

  // The probe page "header" as a café's page draws its dialog, 600 × 400 at the centre: in the
  // strip the title on the left and the window buttons on the right, below it a line of text;
  // it tells the driver of each time the pointer leaves it (a "mouseleave" push).
  std::optional<std::string> open_header_page() {
    std::string page = driver.probe_page_html();
    page.replace(page.find("<body>"), 6,
                 "<body style=\"margin:0;font-size:20px\"><div style=\"display:flex;height:50px;align-items:center\">"
                 "<div>收银台</div><div style=\"margin-left:auto\">最小化</div><div>最大化</div><div>还原</div></div>"
                 "<p>本班次营业额</p>");
    page.replace(page.rfind("</body>"), 7,
                 "<script>document.documentElement.addEventListener('mouseleave', "
                 "() => report('push', {function: 'mouseleave', text: ''}));</script></body>");
    folder->write_app_file("html/header.html", page);
    start_probe_console();
    EXPECT_EQ(call("pop_wnd", R"({"wnd_id":"header","title":"header","url":")" + html_page_url("header.html?name=header") +
                                  R"(","location":"center","width":600,"height":400})"),
              empty_ok);
    const auto window = wait_for_titled_window(console->pid(), "header");
    if (!window || !driver.wait_for_page("header") || !wait_for_rect(*window, placed_rect("center", 600, 400))) return std::nullopt;
    return window;
  }
};

TEST_F(popup_input_e2e_test, a_press_inside_the_strip_drags_the_dialog_and_drag_wnd_moves_the_strip) {
  start_probe_console();
  const std::string window = open_centred("notice");
  ASSERT_FALSE(window.empty());
  const screen_rect placed = placed_rect("center", 600, 400);
  ASSERT_TRUE(wait_for_rect(window, placed));

  // The strip: 0 to 565 across, 0 to 50 down, bounds exclusive.
  drag_pointer({placed.x + 100, placed.y + 60}, {placed.x + 200, placed.y + 120});
  drag_pointer({placed.x + 580, placed.y + 20}, {placed.x + 680, placed.y + 80});
  EXPECT_EQ(rect_of(window), placed) << "a press outside the strip dragged the dialog";
  drag_pointer({placed.x + 100, placed.y + 20}, {placed.x + 250, placed.y + 100});
  const screen_rect dragged = moved(placed, 150, 80);
  EXPECT_TRUE(wait_for_rect(window, dragged)) << "at " << rect_of(window);

  // The strip becomes 10..200 across and 100..300 down: w and h are its right and bottom edges.
  EXPECT_EQ(call("drag_wnd", R"({"wnd_id":"notice","x":10,"y":100,"w":200,"h":300})"), empty_ok);
  drag_pointer({dragged.x + 100, dragged.y + 20}, {dragged.x + 200, dragged.y + 120});
  drag_pointer({dragged.x + 205, dragged.y + 150}, {dragged.x + 305, dragged.y + 250});
  EXPECT_EQ(rect_of(window), dragged) << "the old strip or a press past the new one dragged the dialog";
  drag_pointer({dragged.x + 150, dragged.y + 150}, {dragged.x + 100, dragged.y + 100});
  EXPECT_TRUE(wait_for_rect(window, moved(dragged, -50, -50))) << "the new strip does not drag: at " << rect_of(window);
}

// A drag by the title in the strip moves the dialog and selects nothing, also when the pointer
// leaves the dialog before it follows; a drag on the page's text below the strip selects as before,
// and the page hears the pointer leave.
TEST_F(popup_input_e2e_test, a_drag_by_the_title_selects_nothing_wherever_the_pointer_goes) {
  const auto window = open_header_page();
  ASSERT_TRUE(window);
  const struct {
    const char* drag;
    screen_point by;
    std::function<void(screen_point, screen_point)> perform;
  } drags[] = {
      {"flung out of the dialog, released before it follows", {500, 450}, fling_pointer},
      {"flung out of the dialog, released once it followed", {-500, -450},
       [&](screen_point from, screen_point to) {
         press_and_move_pointer(from, to, 10000);
         test_support::wait_until([&] { return rect_of(*window).x == to.x - 20; }, 15s);
         move_and_release_pointer(to);
       }},
      {"moved in steps", {-200, -150}, [](screen_point from, screen_point to) { drag_pointer(from, to); }},
  };
  for (const auto& drag : drags) {
    const screen_rect at = rect_of(*window);
    const screen_point title{at.x + 20, at.y + 25};  // on "收银台"
    drag.perform(title, {title.x + drag.by.x, title.y + drag.by.y});
    EXPECT_TRUE(wait_for_rect(*window, moved(at, drag.by.x, drag.by.y))) << drag.drag << ": at " << rect_of(*window);
    EXPECT_EQ(driver.selected_text("header"), "") << drag.drag;
    click_at({rect_of(*window).centre_x(), rect_of(*window).centre_y()});  // clears what a failed drag selected
  }

  const screen_rect at = rect_of(*window);
  const std::size_t leaves = driver.received("header", "mouseleave").size();
  drag_pointer({at.x + 10, at.y + 80}, {at.right() + 100, at.bottom() + 100}, 10000);
  EXPECT_NE(driver.selected_text("header").value_or("").find("营业额"), std::string::npos) << "a drag on the page's text";
  EXPECT_EQ(rect_of(*window), at);
  EXPECT_TRUE(test_support::wait_until([&] { return driver.received("header", "mouseleave").size() > leaves; }))
      << "the page did not hear the pointer leave";
}

TEST_F(popup_input_e2e_test, a_drag_wnd_text_that_does_not_parse_keeps_the_strip) {
  start_probe_console();
  // The only dialog such a text can reach is the one filed under the empty id.
  ASSERT_EQ(call("pop_wnd", R"({"wnd_id":"","title":"unnamed","location":"center","width":600,"height":400})"), empty_ok);
  const auto window = wait_for_titled_window(console->pid(), "unnamed");
  ASSERT_TRUE(window);
  const screen_rect placed = placed_rect("center", 600, 400);
  ASSERT_TRUE(wait_for_rect(*window, placed));

  drag_pointer({placed.x + 100, placed.y + 20}, {placed.x + 160, placed.y + 60});
  const screen_rect dragged = moved(placed, 60, 40);
  ASSERT_TRUE(wait_for_rect(*window, dragged)) << "the dialog's strip does not drag: at " << rect_of(*window);

  for (const char* text : {"not json", "{", "{\"wnd_id\":"}) EXPECT_EQ(call("drag_wnd", text), empty_ok) << text;
  // Not from where the last drag ended: xdotool's synchronous move waits for the pointer to move.
  drag_pointer({dragged.x + 120, dragged.y + 25}, {dragged.x + 180, dragged.y + 65});
  EXPECT_TRUE(wait_for_rect(*window, moved(dragged, 60, 40))) << "the strip was lost: at " << rect_of(*window);
}

TEST_F(popup_input_e2e_test, the_size_grip_resizes_main_index_within_bounds_and_follows_it) {
  const auto window = open_blue_main_index();
  ASSERT_TRUE(window);
  const screen_rect placed = placed_rect("center", 1200, 800);
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  auto grip_at_corner = [&] { return grip_at_corner_of(*grip, *window); };
  EXPECT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);

  // A triangle over the lower right half, nearly invisible: opacity 5/255.
  EXPECT_EQ(window_opacity(*grip), 0xFFFFFFFFul / 255 * 5);
  const auto page = colour::parse("#2266AA").value();
  const screen_rect corner = rect_of(*grip);
  const auto inside = colour_at(corner.x + 28, corner.y + 28);
  const auto outside = colour_at(corner.x + 3, corner.y + 3);
  ASSERT_TRUE(inside && outside);
  EXPECT_EQ(outside->distance(page), 0) << "the grip covers its upper left half";
  EXPECT_GE(inside->distance(page), 1) << "no grip drawn";
  EXPECT_LE(inside->distance(page), 12) << "the grip is plainly visible";

  // Dragged 50 right and 40 down: the dialog follows one step behind the pointer, and the release
  // takes the last step.
  const screen_point grab{corner.x + 28, corner.y + 28};
  drag_pointer(grab, {grab.x + 50, grab.y + 40});
  ASSERT_TRUE(test_support::wait_until([&] {
    const screen_rect now = rect_of(*window);
    return now.width == 1250 && now.height == 840;
  }, 15s)) << "dialog " << rect_of(*window);
  EXPECT_EQ(rect_of(*window).x, placed.x) << "the grip moved the dialog";
  EXPECT_TRUE(test_support::wait_until(grip_at_corner)) << "the grip did not re-align on release";
  const screen_rect grown = rect_of(*window);
  const std::string size = std::to_string(grown.width) + "x" + std::to_string(grown.height);
  EXPECT_TRUE(test_support::wait_until([&] { return driver.view_size("mainIndex") == size; }))
      << "the page sees " << driver.view_size("mainIndex").value_or("nothing") << " in a dialog of " << size;

  // Never below 1000 × 728, never past the work area's right and bottom edges.
  const screen_rect area = work_area().value_or(screen_rect{});
  // Not from where the last drag ended, at the grip's corner now: xdotool's synchronous move waits
  // for the pointer to move.
  screen_rect grip_now = rect_of(*grip);
  drag_pointer({grip_now.x + 24, grip_now.y + 24}, {grip_now.x - 600, grip_now.y - 400}, 40);
  EXPECT_TRUE(test_support::wait_until([&] { return rect_of(*window).width == 1000 && rect_of(*window).height == 728; }))
      << "shrunk to " << rect_of(*window);
  EXPECT_TRUE(test_support::wait_until(grip_at_corner));
  grip_now = rect_of(*grip);
  drag_pointer({grip_now.x + 28, grip_now.y + 28}, {1915, 1075}, 40);
  EXPECT_TRUE(test_support::wait_until([&] {
    const screen_rect now = rect_of(*window);
    return now.width <= area.right() && now.height <= area.bottom() && now.width > 1000;
  })) << "grown to " << rect_of(*window);
  // The last steps of the drag still reach the dialog after the release: measure once the page
  // has the dialog's final size and the grip sits at its corner.
  EXPECT_TRUE(test_support::wait_until([&] {
    const screen_rect now = rect_of(*window);
    return grip_at_corner() &&
           driver.view_size("mainIndex") == std::to_string(now.width) + "x" + std::to_string(now.height);
  })) << "the grow did not settle: dialog " << rect_of(*window);

  // Dragging the dialog by its strip takes the grip along.
  const screen_rect before_move = rect_of(*window);
  drag_pointer({before_move.x + 100, before_move.y + 20}, {before_move.x + 60, before_move.y + 10});
  EXPECT_TRUE(wait_for_rect(*window, moved(before_move, -40, -10))) << "at " << rect_of(*window);
  EXPECT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
}

// A press on the grip, one jump of the pointer and the release: the dialog changes by the jump, and
// the next press on the grip, at its corner again, does the same.
TEST_F(popup_input_e2e_test, one_jump_of_the_pressed_grip_resizes_main_index_by_the_jump) {
  const auto window = open_blue_main_index();
  ASSERT_TRUE(window);
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  auto grip_at_corner = [&] { return grip_at_corner_of(*grip, *window); };
  // Each press somewhere else on the grip: xdotool's synchronous move waits for the pointer to move.
  const struct {
    int inset;
    screen_point jump;
  } presses[] = {{4, {60, 40}}, {8, {-30, -20}}};
  for (const auto& [inset, jump] : presses) {
    ASSERT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
    const screen_rect before = rect_of(*window);
    const screen_point grab{before.right() - inset, before.bottom() - inset};
    fling_pointer(grab, {grab.x + jump.x, grab.y + jump.y});
    EXPECT_TRUE(wait_for_rect(*window, {before.x, before.y, before.width + jump.x, before.height + jump.y}))
        << "a jump by " << jump.x << ", " << jump.y << " took the dialog from " << before << " to " << rect_of(*window);
  }
}

// A grip drag while the window manager is slow to answer: the grip's moves reach the display only
// after the drag, yet the dialog changes by the drag, neither more nor less.
TEST_F(popup_input_e2e_test, a_grip_drag_the_window_manager_answers_late_resizes_main_index_by_the_drag) {
  const auto window = open_blue_main_index();
  ASSERT_TRUE(window);
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  auto grip_at_corner = [&] { return grip_at_corner_of(*grip, *window); };
  ASSERT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
  const screen_rect before = rect_of(*window);
  const screen_point grab{before.right() - 4, before.bottom() - 4};
  struct held_window_manager {
    private_desktop& desktop;
    explicit held_window_manager(private_desktop& held) : desktop(held) { desktop.hold_window_manager(true); }
    ~held_window_manager() { desktop.hold_window_manager(false); }
  };
  // The press and the first step while the window manager answers: it takes a press on a window
  // first and hands it on, and a press it holds never reaches the window.
  const screen_rect corner = rect_of(*grip);
  xdotool({"mousemove", "--sync", std::to_string(grab.x), std::to_string(grab.y), "mousedown", "1", "mousemove", "--sync",
           std::to_string(grab.x + 20), std::to_string(grab.y + 10)});
  ASSERT_TRUE(test_support::wait_until([&] { return rect_of(*grip) == moved(corner, 20, 10); }))
      << "the first step took the grip to " << rect_of(*grip);
  {
    const held_window_manager held(*desktop);
    std::vector<std::string> steps;
    for (int step = 2; step <= 3; ++step) {
      steps.insert(steps.end(), {"sleep", "0.2", "mousemove", "--sync", std::to_string(grab.x + 20 * step),
                                 std::to_string(grab.y + 10 * step)});
    }
    steps.insert(steps.end(), {"sleep", "0.2", "mouseup", "1", "sleep", "0.2"});
    xdotool(steps);
  }
  EXPECT_TRUE(wait_for_rect(*window, {before.x, before.y, before.width + 60, before.height + 30}))
      << "a drag by 60, 30 took the dialog from " << before << " to " << rect_of(*window);
  EXPECT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
}

// A small step while the window manager answers, then it stalls while the pointer jumps and the
// button is released, and answers only a while after the release: the dialog ends changed by the
// whole drag, whether the jump shrinks or grows it.
TEST_F(popup_input_e2e_test, a_grip_released_while_the_window_manager_stalls_resizes_main_index_by_the_drag) {
  const auto window = open_blue_main_index();
  ASSERT_TRUE(window);
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  auto grip_at_corner = [&] { return grip_at_corner_of(*grip, *window); };
  struct held_window_manager {
    private_desktop& desktop;
    explicit held_window_manager(private_desktop& held) : desktop(held) { desktop.hold_window_manager(true); }
    ~held_window_manager() { desktop.hold_window_manager(false); }
  };
  // Each press somewhere else on the grip: xdotool's synchronous move waits for the pointer to move.
  const struct {
    int inset;
    screen_point jump;
    const char* stall;  // after the release, in seconds
  } drags[] = {{4, {-80, -60}, "0.8"},  {8, {-40, -30}, "1.2"}, {12, {-60, -10}, "1.0"},
               {6, {-50, -10}, "1.5"}, {10, {60, 40}, "0.8"}};
  for (const auto& [inset, jump, stall] : drags) {
    SCOPED_TRACE(std::string("a jump by ") + std::to_string(jump.x) + ", " + std::to_string(jump.y) + ", a stall of " +
                 stall + " s");
    ASSERT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
    const screen_rect before = rect_of(*window);
    const screen_rect corner = rect_of(*grip);
    const screen_point grab{before.right() - inset, before.bottom() - inset};
    const screen_point step{grab.x + 20, grab.y + 10};
    // The window manager takes a press on a window first and hands it on: it answers the press and
    // the first step.
    xdotool({"mousemove", "--sync", std::to_string(grab.x), std::to_string(grab.y), "mousedown", "1", "mousemove",
             "--sync", std::to_string(step.x), std::to_string(step.y)});
    ASSERT_TRUE(test_support::wait_until([&] { return rect_of(*grip) == moved(corner, 20, 10); }))
        << "the first step took the grip to " << rect_of(*grip);
    {
      const held_window_manager held(*desktop);
      xdotool({"mousemove", "--sync", std::to_string(step.x + jump.x), std::to_string(step.y + jump.y), "mouseup", "1",
               "sleep", stall});
    }
    const screen_rect dragged{before.x, before.y, before.width + 20 + jump.x, before.height + 10 + jump.y};
    EXPECT_TRUE(wait_for_rect(*window, dragged)) << "the dialog went from " << before << " to " << rect_of(*window);
    EXPECT_TRUE(test_support::wait_until(grip_at_corner)) << "grip " << rect_of(*grip) << ", dialog " << rect_of(*window);
  }
}

// Grown by the grip past the work area's bottom, the dialog shows no white where it grows (the
// window's X background, while the page waits for its new size) and keeps its top where it was
// (the window manager would push it up, over its own top). Frames of the screen are read all
// through the drag; a run of frames showing white counts from its first to its last, and on a
// loaded machine frames come hundreds of milliseconds apart. The page takes 2 s to draw at each new
// size, so that white where the dialog grows lasts seconds however fast the machine is; the window
// manager's own colour, where its frame grows a moment before the dialog, shows until the window
// manager and the compositing manager catch up, and is let pass below 1 s.
TEST_F(popup_input_e2e_test, a_grip_drag_past_the_bottom_shows_no_white_band_and_keeps_the_top) {
  const auto window = open_blue_main_index(
      1200, 800, std::nullopt,
      "<script>addEventListener('resize', () => { const until = performance.now() + 2000; "
      "while (performance.now() < until) {} });</script>");
  ASSERT_TRUE(window);
  const screen_rect placed = placed_rect("center", 1200, 800);
  const auto grip = grip_window();
  ASSERT_TRUE(grip) << "no size grip";
  ASSERT_TRUE(test_support::wait_until([&] { return rect_of(*grip) == screen_rect{placed.right() - 32, placed.bottom() - 32, 32, 32}; }));
  const screen_rect area = work_area().value_or(screen_rect{});
  // Where the dialog grows, with the right part of its top edge.
  const screen_rect watched{placed.right() - 100, placed.y - 20, area.right() - (placed.right() - 100), area.bottom() - (placed.y - 20)};
  const int top_column = placed.right() - 60;
  // The tray host's panel may lie in it, with icons drawn in white.
  const screen_rect panel = window_rect(desktop->tray_panel()).value_or(screen_rect{});
  const auto in_panel = [&](int x, int y) { return x >= panel.x && x < panel.right() && y >= panel.y && y < panel.bottom(); };
  std::mutex lock;
  int frames = 0, white_frames = 0, top_moved_frames = 0;
  std::optional<std::chrono::steady_clock::time_point> white_since;
  std::chrono::steady_clock::duration longest_white{};
  e2e_support::screen_recorder recorder(watched, [&](const e2e_support::screen_frame& frame) {
    bool white = false;
    for (int y = frame.area.y; y < frame.area.bottom() && !white; ++y) {
      for (int x = frame.area.x; x < frame.area.right() && !white; ++x) white = frame.at(x, y) == 0xFFFFFF && !in_panel(x, y);
    }
    int top = -1;
    for (int y = frame.area.y; y < frame.area.bottom() && top < 0; ++y) {
      if (frame.at(top_column, y) == blue_page) top = y;
    }
    std::lock_guard guard(lock);
    ++frames;
    white_frames += white;
    if (white && !white_since) white_since = frame.taken;
    if (white_since) longest_white = std::max(longest_white, frame.taken - *white_since);
    if (!white) white_since.reset();
    top_moved_frames += top != placed.y;
  });
  const screen_rect corner = rect_of(*grip);
  // To the work area's last row: the grip's corner, 4 pixels below the pointer, goes past the bottom.
  const screen_point start{corner.x + 28, corner.y + 28};
  const screen_point end{start.x + 300, area.bottom() - 1};
  press_and_move_pointer(start, end, 5);
  // As above: the dialog follows one step behind and motions may arrive merged, so the last step is
  // one pixel once the grip has arrived.
  EXPECT_TRUE(test_support::wait_until([&] { return rect_of(*grip).x == end.x - 28 && rect_of(*grip).y == end.y - 28; }, 15s))
      << "grip " << rect_of(*grip);
  move_and_release_pointer({end.x + 1, end.y - 1});
  EXPECT_TRUE(test_support::wait_until([&] {
    const screen_rect now = rect_of(*window);
    return now.bottom() == area.bottom() &&
           driver.view_size("mainIndex") == std::to_string(now.width) + "x" + std::to_string(now.height);
  })) << "the grow did not settle at the work area's bottom: dialog " << rect_of(*window);
  recorder.stop();
  std::lock_guard guard(lock);
  ASSERT_GT(frames, 20) << "too few frames read";
  EXPECT_LT(longest_white, std::chrono::seconds(1))
      << white_frames << " of " << frames << " frames show white, for at most "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest_white).count() << " ms in a row";
  EXPECT_EQ(top_moved_frames, 0) << "of " << frames << " frames";
  const screen_rect grown = rect_of(*window);
  EXPECT_EQ(grown.y, placed.y) << "the dialog moved";
  EXPECT_EQ(grown.bottom(), area.bottom()) << "grown to " << grown;
}

TEST_F(popup_input_e2e_test, codes_typed_fast_reach_the_page_classified_and_are_logged_masked) {
  start_probe_console();
  const std::string window = open_main_index();
  ASSERT_FALSE(window.empty());
  const screen_rect placed = main_index_rect();
  click_at({placed.centre_x(), placed.centre_y()});
  ASSERT_TRUE(wait_for_active(window));

  const std::string ticket = "6901234567892", pay_code = "281234567890123456";
  type_text(ticket + "\n", 30ms);
  const std::vector<std::string> scanned = {R"({"code":")" + ticket + R"(","type":"scan"})",
                                            R"({"code":")" + ticket + R"(","type":"meituan"})"};
  ASSERT_TRUE(test_support::wait_until([&] { return driver.received("mainIndex", "AppCallback").size() >= 2; }, 15s))
      << "no push for a 13-digit code";
  EXPECT_EQ(driver.received("mainIndex", "AppCallback"), scanned);

  type_text(pay_code + "\n", 30ms);
  EXPECT_TRUE(driver.wait_for_received("mainIndex", "AppCallback",
                                       R"({"code":")" + pay_code + R"(","source":1,"type":"paycode"})"));

  // The same digits typed slowly are no code; a fast burst afterwards still is. xdotool's typing
  // delay puts the presses half of it apart: 600 ms gives gaps of 300 ms.
  type_text("1234567890\n", 600ms);
  type_text("9876543210\n", 30ms);
  ASSERT_TRUE(driver.wait_for_received("mainIndex", "AppCallback", R"({"code":"9876543210","type":"meituan"})"));
  EXPECT_EQ(driver.received("mainIndex", "AppCallback").size(), 4u) << "slow typing was taken for a code";

  EXPECT_TRUE(wait_for_app_line("info", "notify scan code " + logger::masked(ticket) + "."));
  EXPECT_TRUE(wait_for_app_line("info", "notify meituan code " + logger::masked(ticket) + "."));
  EXPECT_TRUE(wait_for_app_line("info", "notify pay code " + logger::masked(pay_code) + "."));
  const std::string log = folder->log("app_cashier");
  for (const auto& code : {ticket, pay_code}) EXPECT_EQ(log.find(code), std::string::npos) << code << " in clear";
}

TEST_F(popup_input_e2e_test, a_locked_page_keeps_the_focus_and_ignores_close_requests_until_unlocked) {
  start_probe_console();
  const std::string lock = open_popup("lock", "lock", R"("location":"left_top","width":600,"height":400)");
  const std::string other = open_popup("other", "other", R"("location":"right_bottom","width":600,"height":400)");
  ASSERT_FALSE(lock.empty());
  ASSERT_FALSE(other.empty());

  EXPECT_EQ(call_on("lock_screen", "lock"), empty_ok);
  EXPECT_TRUE(wait_for_active(lock)) << "the locked page did not come to the front";
  activate_window(other);
  EXPECT_TRUE(wait_for_active(lock, 5s)) << "the focus stayed away from the locked page";

  request_close(lock);
  EXPECT_FALSE(test_support::wait_until([&] { return !window_visible(lock); }, 3s)) << "a close request closed the lock page";
  EXPECT_EQ(page_state("lock"), state_reply("lock", false, false, false));

  EXPECT_EQ(call_on("unlock_screen", "lock"), empty_ok);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(lock); })) << "unlock_screen did not hide the page";
  activate_window(other);
  EXPECT_TRUE(wait_for_active(other));
  EXPECT_FALSE(wait_for_active(lock, 2s)) << "the unlocked page still takes the focus";
}

TEST_F(popup_input_e2e_test, with_the_lock_setting_off_lock_screen_only_brings_the_page_to_the_front) {
  start_probe_console();
  folder->write_config_ini("[config]\nlock=off\n[log]\nlevel=1\n");
  const std::string lock = open_popup("lock", "lock", R"("location":"left_top","width":600,"height":400)");
  const std::string other = open_popup("other", "other", R"("location":"right_bottom","width":600,"height":400)");
  ASSERT_FALSE(lock.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(wait_for_active(other));

  EXPECT_EQ(call_on("lock_screen", "lock"), empty_ok);
  EXPECT_TRUE(wait_for_active(lock)) << "lock_screen did not bring the page to the front";
  activate_window(other);
  EXPECT_TRUE(wait_for_active(other));
  EXPECT_FALSE(wait_for_active(lock, 2s)) << "the page locked although the setting is off";

  // A close request is the system close: the page hides.
  request_close(lock);
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(lock); })) << "the close request was ignored";
  EXPECT_EQ(page_state("lock"), state_reply("lock", false, true, false));
}

// The console on a desktop of two monitors, Xorg's dummy outputs DUMMY0 (1920 x 1080, the primary)
// and DUMMY1 (1600 x 900, to its right), laid out anew with xrandr while the console runs.
class two_monitors_e2e_test : public popup_input_e2e_test {
 protected:
  private_desktop::options desktop_options() const override {
    return {.tray = true, .compositor = true, .outputs = {{0, 0, 1920, 1080}, {1920, 0, 1600, 900}}};
  }
  // The part of the window manager's work area, which spans both monitors, on the primary.
  static screen_rect primary_work_area() {
    const screen_rect area = work_area().value_or(screen_rect{});
    return {area.x, area.y, std::min(area.right(), 1920) - area.x, std::min(area.bottom(), 1080) - area.y};
  }
  // The primary at `mode`, the second monitor beside it, once the console has followed the change
  // (it measures from the layout the last change settled on: get_sys_resolution_ratio tells the
  // primary's width) and the window manager has carried out the moves it asked then.
  bool set_primary_mode(const std::string& mode) {
    if (!desktop->xrandr({"--output", "DUMMY0", "--mode", mode, "--output", "DUMMY1", "--right-of", "DUMMY0"})) {
      return false;
    }
    const std::string width = "\"w\":" + mode.substr(0, mode.find('x')) + "}";
    return test_support::wait_until([&] { return call("get_sys_resolution_ratio", "").find(width) != std::string::npos; }) &&
           desktop->window_manager_caught_up();
  }
  // "mainIndex" at the centre of the primary's work area, 1280 x 800, with its grip shown at its
  // corner; the grip's window.
  std::optional<std::string> open_console_with_grip() {
    start_probe_console();
    console_window = open_popup("mainIndex", "main index",
                                R"("location":"center","width":1280,"height":800,"is_resizing":true,"is_taskbar_ico":true)");
    placed = placed_rect("center", 1280, 800, primary_work_area());
    if (console_window.empty() || !wait_for_rect(console_window, placed)) return std::nullopt;
    const auto grip = grip_window();
    if (!grip || !test_support::wait_until([&] { return grip_at_corner(*grip); })) return std::nullopt;
    return grip;
  }
  bool grip_at_corner(const std::string& grip) {
    const screen_rect console = rect_of(console_window);
    return window_visible(grip) && rect_of(grip) == screen_rect{console.right() - 32, console.bottom() - 32, 32, 32};
  }
  // Whether the console lies where it was placed, or moved up onto the screen of the primary at
  // 1280 x 720 (900 rows, the height of the second monitor), as the window manager keeps windows
  // on the screen: that place is then the console's.
  bool at_its_place(const screen_rect& console) const {
    return console.x == placed.x && (console.y == placed.y || console.bottom() == 900);
  }
  // Waits until the console lies at `place` and the grip shows at its corner.
  ::testing::AssertionResult console_with_grip_at(const screen_rect& place, const std::string& grip) {
    if (test_support::wait_until([&] { return rect_of(console_window) == place && grip_at_corner(grip); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "grip " << rect_of(grip) << (window_visible(grip) ? "" : " (hidden)")
                                         << ", console " << rect_of(console_window) << " instead of " << place;
  }
  // A drag of the grip 60 pixels right: the console grows (one step behind the pointer).
  ::testing::AssertionResult grip_resizes(const std::string& grip) {
    const screen_rect before = rect_of(console_window);
    const screen_rect at = rect_of(grip);
    drag_pointer({at.x + 28, at.y + 28}, {at.x + 88, at.y + 28});
    if (test_support::wait_until([&] { return rect_of(console_window).width > before.width; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the console went from " << before << " to " << rect_of(console_window);
  }
  std::string console_window;
  screen_rect placed;
};

// The primary goes to 1280 x 720 and back: the grip, off both monitors meanwhile, is hidden, then
// shows at the console's corner again, the console where it was before the return, and resizes it.
TEST_F(two_monitors_e2e_test, the_grip_comes_back_at_the_consoles_corner_after_the_primary_goes_to_1280_by_720_and_back) {
  const auto grip = open_console_with_grip();
  ASSERT_TRUE(grip) << "no size grip at the console's corner";
  ASSERT_TRUE(set_primary_mode("1280x720"));
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*grip); })) << "a grip off both monitors shows";
  const screen_rect kept = rect_of(console_window);
  EXPECT_TRUE(at_its_place(kept) && kept.width == placed.width && kept.height == placed.height)
      << "the console left its place: at " << kept << ", placed at " << placed;
  ASSERT_TRUE(set_primary_mode("1920x1080"));
  EXPECT_TRUE(console_with_grip_at(kept, *grip));
  EXPECT_TRUE(grip_resizes(*grip));
}

// The same desktop as a café's: no compositing manager (windows draw straight onto the screen,
// which clips them at its edges), and pages drawn by WebKit's DMA-BUF renderer through GTK's GL,
// which the other suites turn off.
class two_monitors_uncomposited_e2e_test : public two_monitors_e2e_test {
 protected:
  private_desktop::options desktop_options() const override {
    private_desktop::options options = two_monitors_e2e_test::desktop_options();
    options.compositor = false;
    return options;
  }
  void SetUp() override {
    two_monitors_e2e_test::SetUp();
    dmabuf_renderer_.emplace("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  }
  void TearDown() override {
    dmabuf_renderer_.reset();
    two_monitors_e2e_test::TearDown();
  }

 private:
  std::optional<test_support::scoped_env> dmabuf_renderer_;
};

// The primary goes to 1280 x 720 and to 1024 x 768 (the screen to 900 rows, the height of the
// other monitor), above the console's bottom edge: each time the console's page shows on the
// screen, its header strip at the top included.
TEST_F(two_monitors_uncomposited_e2e_test, the_page_shows_in_full_after_the_primary_shrinks_below_the_console) {
  const auto window =
      open_blue_main_index(1280, 800, primary_work_area(), R"(<div style="height:50px;background:#AA2266"></div>)");
  ASSERT_TRUE(window) << "the blue page did not show";
  const colour header = colour::parse("#AA2266").value();
  const colour body = colour::parse("#2266AA").value();
  for (const std::string mode : {"1280x720", "1024x768"}) {
    ASSERT_TRUE(set_primary_mode("1920x1080"));
    ASSERT_TRUE(set_primary_mode(mode));
    auto shows = [&](int x, int y, const colour& expected) {
      return colour_at(x, y).value_or(colour{}).distance(expected) == 0;
    };
    EXPECT_TRUE(test_support::wait_until([&] {
      const screen_rect console = rect_of(*window);
      return shows(console.x + 8, console.y + 8, header) && shows(console.x + 8, console.y + 100, body);
    })) << "at " << mode << ": the console at " << rect_of(*window) << " shows "
        << desktop->colour_at(rect_of(*window).x + 8, rect_of(*window).y + 8) << " where its header is";
  }
}

// A display change in the middle of a grip drag hides the grip, which loses the pointer, and the
// button is released over the console's page: the drag is over. Once the monitors are back, the
// grip is at the console's corner, the console where it was before the return, and a drag resizes
// again.
TEST_F(two_monitors_e2e_test, a_grip_drag_cut_by_a_display_change_ends_with_the_button) {
  const auto grip = open_console_with_grip();
  ASSERT_TRUE(grip) << "no size grip at the console's corner";
  const screen_rect corner = rect_of(*grip);
  const screen_point grab{corner.x + 28, corner.y + 28};
  press_and_move_pointer(grab, {grab.x + 40, grab.y + 20});
  ASSERT_TRUE(test_support::wait_until([&] { return rect_of(*grip).x == corner.x + 40; })) << "grip " << rect_of(*grip);
  ASSERT_TRUE(set_primary_mode("1280x720"));
  EXPECT_TRUE(test_support::wait_until([&] { return !window_visible(*grip); })) << "a grip off both monitors shows";
  const screen_rect kept = rect_of(console_window);
  EXPECT_TRUE(at_its_place(kept)) << "the console left its place: at " << kept << ", placed at " << placed;
  move_and_release_pointer({600, 400});
  ASSERT_TRUE(set_primary_mode("1920x1080"));
  EXPECT_TRUE(console_with_grip_at(kept, *grip));
  EXPECT_TRUE(grip_resizes(*grip));
}

}  // namespace
}  // namespace cashier_e2e

// Where a page window goes whatever its page asks for, on one monitor and on two.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <tuple>

#include "cpp_lib/framework/cef/page_bounds.h"
#include "platform/win/monitors.h"
#include "tests/support/captured_log.h"
#include "tests/support/monitor_layouts.h"

namespace zorvik::cef::testing {
namespace {

using edges_t = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Turns a rectangle into a tuple of its four edges as 64-bit values, so asked rectangles (which
// may pass the 32-bit range) and Win32 RECTs compare with one EXPECT_EQ and print readably when
// they differ.
edges_t edges(const asked_rect_t& r) { return {r.left, r.top, r.right, r.bottom}; }
// A RECT is widened through asked_rect_t::of first, so both overloads give the same tuple type.
edges_t edges(const RECT& r) { return edges(asked_rect_t::of(r)); }
// What a refused size gives: edges no page window has.
constexpr RECT refused{0, 0, -1, -1};
// An empty optional compares as refused's edges {0, 0, -1, -1}. A case expecting refusal therefore
// matches a call that gave no rectangle, while any rectangle actually given differs.
edges_t edges(const std::optional<RECT>& r) { return edges(r.value_or(refused)); }

// The fixture only clears the monitors a test installed with set_monitors, so a layout set by one
// test does not reach the next.
class page_bounds_test : public ::testing::Test {
 protected:
  void TearDown() override { win::set_monitors({}); }
};

// Worked cases: "beyond the right edge" keeps its 400 x 300 size and is moved left until its right
// edge is 1920, giving 1520..1920. "at the ends of 32 bits" keeps its 10 x 10 size: right INT_MAX
// pulls it to 1910..1920, and top INT_MIN pushes it to 0..10.
TEST_F(page_bounds_test, a_page_window_lies_on_the_screens_and_a_line_names_a_page_that_asked_for_more) {
  const struct {
    const char* what;
    asked_rect_t asked;
    RECT given;  // on the default 1920 x 1080 monitor
  } cases[] = {
      {"within the screen", {100, 100, 900, 700}, {100, 100, 900, 700}},
      {"the whole screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"100000 x 100000 at the centre", {-49040, -49460, 50960, 50540}, {0, 0, 1920, 1080}},
      {"wider than the screen from its middle", {1000, 10, 4000, 110}, {0, 10, 1920, 110}},
      {"beyond the right edge", {5000, 500, 5400, 800}, {1520, 500, 1920, 800}},
      {"partly above and left of the screen", {-5, -20, 395, 280}, {0, 0, 400, 300}},
      {"at the ends of 32 bits", {INT_MAX - 10, INT_MIN, INT_MAX, INT_MIN + 10}, {1910, 0, 1920, 10}},
      {"one row past the last 32-bit coordinate", {0, INT_MAX, 300, std::int64_t{INT_MAX} + 1}, {0, 1079, 300, 1080}},
      {"from the first 32-bit coordinate to past the last",
       {std::int64_t{INT_MAX} - 647, 0, std::int64_t{INT_MAX} + 353, 300},
       {920, 0, 1920, 300}},
      {"no width", {10, 10, 10, 300}, refused},
      {"a negative height", {10, 10, 310, -290}, refused},
      {"right of its left edge by more than 32 bits hold, but no height", {INT_MIN, 5, INT_MAX, 5}, refused},
  };
  // Each case gets a fresh log, so the line count belongs to that case alone.
  for (const auto& c : cases) {
    test_support::captured_log_t log;
    EXPECT_EQ(edges(clip_page_window(c.asked, "p", log.callback())), edges(c.given)) << c.what;
    // A refused case compares the asked edges with {0, 0, -1, -1}, which always differ, so
    // refusals also expect exactly one line.
    const bool clipped = edges(c.asked) != edges(c.given);
    EXPECT_EQ(log.lines().size(), clipped ? 1u : 0u) << c.what;
    // This guard keeps lines()[0] from being read when the count check above has already failed
    // with no lines.
    if (clipped && !log.lines().empty()) {
      EXPECT_EQ(log.lines()[0].level, logger::level_t::warning) << c.what;
      EXPECT_TRUE(log.lines()[0].text.starts_with("page p asked for ")) << log.lines()[0].text;
    }
  }
  test_support::captured_log_t refusal;
  // The line quotes the asked size as width*height: 310 - 10 = 300 and -290 - 10 = -300, hence
  // "300*-300 at 10,10".
  clip_page_window({10, 10, 310, -290}, "flat", refusal.callback());
  EXPECT_TRUE(refusal.has(logger::level_t::warning, "page flat asked for 300*-300 at 10,10: refused, a window needs a "
                                                    "positive width and height"));
  test_support::captured_log_t log;
  clip_page_window({-49040, -49460, 50960, 50540}, "far", log.callback());
  EXPECT_TRUE(log.has(logger::level_t::warning, "page far asked for 100000*100000 at -49040,-49460: given 1920*1080 "
                                                "at 0,0, within the screens' 1920*1080 at 0,0"));
}

// across_both is indexed in step with monitor_layouts(), so its order must match that list.
// Beside: 0..1920 plus 1920..3200. Left: -1280..1920. Above: a top of -1024, with the 1024-high
// second monitor over the primary.
TEST_F(page_bounds_test, the_screens_are_every_monitor_together) {
  // The second monitor of 1280 x 1024 beside or above the 1920 x 1080 primary.
  const RECT across_both[] = {{0, 0, 3200, 1080}, {-1280, 0, 1920, 1080}, {0, -1024, 1920, 1080}};
  const auto layouts = test_support::monitor_layouts();
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    win::set_monitors(test_support::monitors_of(layouts[i], {0, 0, 1920, 1040}));
    EXPECT_EQ(edges(screens_rect()), edges(across_both[i])) << layouts[i].name;
    // A request far larger than any layout clips to the union of all monitors, not to the primary.
    // The empty callback means no line is checked here.
    EXPECT_EQ(edges(clip_page_window({-100000, -100000, 100000, 100000}, "p", {})), edges(across_both[i]))
        << layouts[i].name;
    // A 400 x 300 rectangle 10 px in from the second monitor's corner must come back unchanged, so
    // clipping keeps a window on whichever monitor it lies on.
    const RECT on_second = test_support::second_on_screen(layouts[i]);
    const RECT inside{on_second.left + 10, on_second.top + 10, on_second.left + 410, on_second.top + 310};
    EXPECT_EQ(edges(clip_page_window(asked_rect_t::of(inside), "p", {})), edges(inside)) << "a page on the second monitor stays there";
  }
}

}  // namespace
}  // namespace zorvik::cef::testing

// Regions as rows of pixel spans: rectangles, rounded rectangles and polygons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/region.h"

namespace {

using win::region;
using win::span;

// "y: left-right left-right" for every row, top to bottom.
std::vector<std::string> rows_of(const region& shape) {
  // Row i of the region is at y = top() + i. A region with top 30 therefore starts "30:".
  std::vector<std::string> out;
  for (std::size_t i = 0; i < shape.rows().size(); ++i) {
    std::string row = std::to_string(shape.top() + int(i)) + ":";
    // Spans are half-open, so "1-9" covers x = 1 to 8. The triangle test's exclusive right edge
    // bears this out.
    for (const span& s : shape.rows()[i]) row += " " + std::to_string(s.left) + "-" + std::to_string(s.right);
    out.push_back(row);
  }
  return out;
}

using rows = std::vector<std::string>;

// `expected` holds rows_of strings. An empty list means the call produced no rows.
struct round_case {
  const char* what;
  RECT rect;
  SIZE ellipse;
  rows expected;
};

TEST(region_test, a_rounded_rectangle_cuts_its_corners_by_the_ellipse) {
  // With {0, 0, 10, 6} and a 3 x 3 ellipse, only the top and bottom rows lose their end pixels:
  // 0-10 becomes 1-9. An empty or inverted rectangle yields no rows at all.
  const round_case cases[] = {
      {"3 x 3 corners lose one pixel each", {0, 0, 10, 6}, {3, 3},
       {"0: 1-9", "1: 0-10", "2: 0-10", "3: 0-10", "4: 0-10", "5: 1-9"}},
      {"away from the origin", {20, 30, 25, 33}, {3, 3}, {"30: 21-24", "31: 20-25", "32: 21-24"}},
      {"7 x 7 corners follow a circle through the pixel centres", {0, 0, 9, 7}, {7, 7},
       {"0: 3-6", "1: 1-8", "2: 1-8", "3: 0-9", "4: 1-8", "5: 1-8", "6: 3-6"}},
      {"an ellipse wider than the rectangle is clamped to it", {0, 0, 3, 4}, {50, 3}, {"0: 1-2", "1: 0-3", "2: 0-3", "3: 1-2"}},
      {"no ellipse: a rectangle", {0, 0, 4, 2}, {0, 0}, {"0: 0-4", "1: 0-4"}},
      {"a 1-pixel ellipse cuts nothing", {0, 0, 4, 2}, {1, 1}, {"0: 0-4", "1: 0-4"}},
      {"an empty rectangle", {5, 5, 5, 9}, {3, 3}, {}},
      {"an inverted rectangle", {5, 9, 8, 2}, {3, 3}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows_of(region::round_rectangle(c.rect, c.ellipse)), c.expected) << c.what;
  }
}

TEST(region_test, the_grips_triangle_is_the_lower_right_half_of_its_square) {
  // Row y spans 31-y to 32. Row 0 keeps only x = 31, and row 31 covers 0 to 32.
  const region triangle = region::polygon({{32, 0}, {0, 32}, {32, 32}}, true);
  ASSERT_EQ(triangle.rows().size(), 32u);
  EXPECT_EQ(triangle.top(), 0);
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(triangle.spans_of_row(y), (std::vector<span>{{31 - y, 32}})) << "row " << y;
  }
  // The single pixel of row 0 is inside. Its left neighbour and anything at x = 32 or y = 32 are
  // outside.
  EXPECT_TRUE(triangle.contains({31, 0}));
  EXPECT_FALSE(triangle.contains({30, 0})) << "above the diagonal";
  EXPECT_FALSE(triangle.contains({32, 5})) << "the right edge is exclusive";
  EXPECT_FALSE(triangle.contains({5, 32})) << "the bottom edge is exclusive";
}

struct polygon_case {
  const char* what;
  std::vector<POINT> points;
  // true selects the winding rule, false the alternate rule, as the case names show.
  bool winding;
  rows expected;
};

TEST(region_test, a_polygon_fills_by_its_rule) {
  // A square traced twice in the same direction: every inner point is wound twice.
  const std::vector<POINT> twice = {{0, 0}, {4, 0}, {4, 2}, {0, 2}, {0, 0}, {4, 0}, {4, 2}, {0, 2}};
  // A square with a square hole, the hole traced against the outer one's direction.
  const std::vector<POINT> hole = {{0, 0}, {6, 0}, {6, 3}, {0, 3}, {0, 0}, {2, 1}, {2, 2}, {4, 2}, {4, 1}, {2, 1}};
  // The traced-twice square separates the two rules. Under winding its points count twice and stay
  // inside; under alternate they cancel out.
  const polygon_case cases[] = {
      {"winding: wound twice is inside", twice, true, {"0: 0-4", "1: 0-4"}},
      {"alternate: wound twice is outside", twice, false, {}},
      {"winding: a hole traced the other way stays open", hole, true, {"0: 0-6", "1: 0-2 4-6", "2: 0-6"}},
      {"a rectangle from its corners, either direction", {{1, 1}, {1, 3}, {4, 3}, {4, 1}}, true, {"1: 1-4", "2: 1-4"}},
      {"a flat polygon has no pixels", {{0, 0}, {5, 0}, {9, 0}}, true, {}},
      {"two points are no polygon", {{0, 0}, {5, 5}}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows_of(region::polygon(c.points, c.winding)), c.expected) << c.what;
  }
}

TEST(region_test, rows_with_the_same_spans_become_one_band_of_rectangles) {
  // Rows 0 and 5 are 1-9 and rows 1 to 4 are 0-10. The four equal rows merge into the single
  // rectangle {0, 1, 10, 5}.
  const auto rectangles = region::round_rectangle({0, 0, 10, 6}, {3, 3}).rectangles();
  ASSERT_EQ(rectangles.size(), 3u);
  const RECT expected[] = {{1, 0, 9, 1}, {0, 1, 10, 5}, {1, 5, 9, 6}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rectangles[i].left, expected[i].left) << i;
    EXPECT_EQ(rectangles[i].top, expected[i].top) << i;
    EXPECT_EQ(rectangles[i].right, expected[i].right) << i;
    EXPECT_EQ(rectangles[i].bottom, expected[i].bottom) << i;
  }
  // bounds() uses exclusive right and bottom, matching the spans.
  const RECT bounds = region::polygon({{32, 0}, {0, 32}, {32, 32}}, true).bounds();
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.top, 0);
  EXPECT_EQ(bounds.right, 32);
  EXPECT_EQ(bounds.bottom, 32);
}

}  // namespace

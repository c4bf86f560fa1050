/*
 * Holds a set of pixels as rows from top_ down. Each row is a sorted list of disjoint half-open
 * spans; inner rows may be empty. The constructor normalizes each row and trims empty rows at
 * either end, so the first and last rows always have spans. rectangle, round_rectangle and polygon
 * each build rows of raw spans and leave the cleanup to the constructor. The queries read rows_
 * directly: containment looks up one row, bounds scans every row, and rectangles groups equal
 * neighbouring rows into bands.
 */
#include "platform/win/region.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace win {
namespace {

// Sorted spans, overlapping or touching ones joined, empty ones dropped.
std::vector<span> joined(std::vector<span> spans) {
  // Spans are half-open, so right <= left holds no pixel.
  std::erase_if(spans, [](const span& s) { return s.right <= s.left; });
  std::sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.left < b.left; });
  std::vector<span> out;
  for (const span& s : spans) {
    // Touching spans join too: {0,3} and {3,5} become {0,5}.
    if (!out.empty() && s.left <= out.back().right) {
      out.back().right = std::max(out.back().right, s.right);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// Pixels cut from each end of a corner row `k` rows from the top or bottom edge, for an ellipse
// through the centres of its bounding pixels.
int corner_inset(int k, SIZE ellipse) {
  // Example with ellipse {5,5}: rx = ry = 2. For k = 0, dy = 1, so the inset is 2 and the top row
  // keeps one centre pixel. For k = 1, the half width is 1.73 and the inset is 1. For k >= 2, the
  // inset is 0.
  const double rx = (ellipse.cx - 1) / 2.0;
  const double ry = (ellipse.cy - 1) / 2.0;
  // An ellipse under two pixels on either axis, or a row past the radius, gets no rounding.
  if (rx <= 0 || ry <= 0 || k >= ry) return 0;
  const double dy = (ry - k) / ry;
  const double half_width = rx * std::sqrt(std::max(0.0, 1 - dy * dy));
  // The small epsilon keeps floating error from cutting an extra pixel when the edge falls exactly
  // on a pixel boundary.
  return static_cast<int>(std::ceil(rx - half_width - 1e-9));
}

struct crossing {
  double x;
  int direction;
};

// Where the polygon's edges cross the horizontal line y (each edge half-open at its lower end).
std::vector<crossing> crossings_at(const std::vector<POINT>& points, double y) {
  std::vector<crossing> found;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const POINT& a = points[i];
    const POINT& b = points[(i + 1) % points.size()];
    // Horizontal edges never cross a scan line.
    if (a.y == b.y) continue;
    const bool down = b.y > a.y;
    const double low = down ? a.y : b.y;
    const double high = down ? b.y : a.y;
    // Including the lower end and excluding the upper one keeps a shared vertex from counting
    // twice, except at an extremum where it counts 0 or 2.
    if (y < low || y >= high) continue;
    const double x = a.x + (y - a.y) * double(b.x - a.x) / double(b.y - a.y);
    // Direction is +1 for edges going down (y growing) and -1 for edges going up. Only the winding
    // rule sums them.
    found.push_back({x, down ? 1 : -1});
  }
  std::sort(found.begin(), found.end(), [](const crossing& p, const crossing& q) { return p.x < q.x; });
  return found;
}

// The pixels of a row whose centres lie between x from and to.
span pixels_between(double from, double to) {
  // Pixel i has its centre at i + 0.5. Example: from 0.2 to 3.7 gives {0,4}, since centres 0.5
  // through 3.5 lie inside.
  return {static_cast<int>(std::ceil(from - 0.5)), static_cast<int>(std::ceil(to - 0.5))};
}

}  // namespace

region::region(int top, std::vector<std::vector<span>> rows) {
  for (auto& row : rows) row = joined(std::move(row));
  auto first = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return !row.empty(); });
  // All rows are empty: the region keeps its default, empty members.
  if (first == rows.end()) return;
  // base() of the reverse iterator points one past the last non-empty row.
  auto last = std::find_if(rows.rbegin(), rows.rend(), [](const auto& row) { return !row.empty(); }).base();
  top_ = top + static_cast<int>(first - rows.begin());
  rows_.assign(std::make_move_iterator(first), std::make_move_iterator(last));
}

region region::rectangle(const RECT& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return {};
  return region(rect.top, std::vector<std::vector<span>>(rect.bottom - rect.top, {{rect.left, rect.right}}));
}

region region::round_rectangle(const RECT& rect, SIZE ellipse) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return {};
  const int height = rect.bottom - rect.top;
  // Clamping keeps the corners from reaching past the rectangle's own width or height.
  ellipse.cx = std::clamp<LONG>(ellipse.cx, 0, rect.right - rect.left);
  ellipse.cy = std::clamp<LONG>(ellipse.cy, 0, height);
  std::vector<std::vector<span>> rows(height);
  for (int k = 0; k < height; ++k) {
    // The distance to the nearer edge mirrors the top corners onto the bottom ones.
    const int inset = corner_inset(std::min(k, height - 1 - k), ellipse);
    rows[k] = {{rect.left + inset, rect.right - inset}};
  }
  return region(rect.top, std::move(rows));
}

region region::polygon(const std::vector<POINT>& points, bool winding) {
  if (points.size() < 3) return {};
  const auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                               [](const POINT& a, const POINT& b) { return a.y < b.y; });
  const int top = low->y;
  // There is one row per pixel line from the topmost to the bottommost vertex; a pixel line is
  // sampled at its centre, y + 0.5.
  std::vector<std::vector<span>> rows(high->y - low->y);
  for (int y = top; y < high->y; ++y) {
    int count = 0;
    double start = 0;
    for (const crossing& c : crossings_at(points, y + 0.5)) {
      // With winding, a point is inside while the sum of directions is non-zero; otherwise it is
      // inside while the crossing count is odd.
      const bool was_inside = winding ? count != 0 : (count & 1) != 0;
      count += winding ? c.direction : 1;
      const bool inside = winding ? count != 0 : (count & 1) != 0;
      if (!was_inside && inside) start = c.x;
      // Spans from one row may overlap or be empty; the constructor sorts and joins them.
      if (was_inside && !inside) rows[y - top].push_back(pixels_between(start, c.x));
    }
  }
  return region(top, std::move(rows));
}

std::vector<span> region::spans_of_row(int y) const {
  if (y < top_ || y >= top_ + static_cast<int>(rows_.size())) return {};
  return rows_[y - top_];
}

bool region::contains(POINT point) const {
  const auto spans = spans_of_row(point.y);
  return std::any_of(spans.begin(), spans.end(),
                     [&](const span& s) { return point.x >= s.left && point.x < s.right; });
}

RECT region::bounds() const {
  if (rows_.empty()) return {};
  // The first row is non-empty after trimming, and its first span has the row's smallest left. The
  // loop then widens the box with the other rows.
  RECT box{rows_.front().front().left, top_, rows_.front().back().right, top_ + static_cast<LONG>(rows_.size())};
  for (const auto& row : rows_) {
    if (row.empty()) continue;
    box.left = std::min<LONG>(box.left, row.front().left);
    box.right = std::max<LONG>(box.right, row.back().right);
  }
  return box;
}

std::vector<RECT> region::rectangles() const {
  std::vector<RECT> out;
  for (std::size_t first = 0; first < rows_.size();) {
    std::size_t end = first + 1;
    while (end < rows_.size() && rows_[end] == rows_[first]) ++end;
    for (const span& s : rows_[first]) {
      out.push_back({s.left, top_ + static_cast<LONG>(first), s.right, top_ + static_cast<LONG>(end)});
    }
    first = end;
  }
  return out;
}

}  // namespace win

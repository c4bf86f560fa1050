#pragma once
// A region as rows of pixel spans: what GDI regions are and what an X shape is made of.
#include <vector>

#include "platform/win/types.h"

namespace win {

struct span {
  int left = 0;   // first pixel
  int right = 0;  // one past the last pixel
  bool operator==(const span&) const = default;
};

class region {
 public:
  region() = default;
  // Right and bottom exclusive; empty when either extent is not positive.
  static region rectangle(const RECT& rect);
  // Corners cut by an ellipse of `ellipse` size through the centres of the rectangle's edge pixels.
  static region round_rectangle(const RECT& rect, SIZE ellipse);
  // Pixels whose centres are inside the polygon, by the winding rule or (false) the even-odd rule.
  static region polygon(const std::vector<POINT>& points, bool winding);

  bool empty() const { return rows_.empty(); }
  int top() const { return top_; }
  // Rows from top(), each with sorted spans that do not touch.
  const std::vector<std::vector<span>>& rows() const { return rows_; }
  // The spans of row y (screen or window coordinates as the region's).
  std::vector<span> spans_of_row(int y) const;
  bool contains(POINT point) const;
  RECT bounds() const;
  // Rows with the same spans merged into bands, each span of a band a rectangle: top to bottom,
  // left to right.
  std::vector<RECT> rectangles() const;

  bool operator==(const region&) const = default;

 private:
  region(int top, std::vector<std::vector<span>> rows);

  int top_ = 0;
  std::vector<std::vector<span>> rows_;
};

}  // namespace win

#pragma once
// Fitting a window's rectangle into an area (the screens, a work area).
#include <algorithm>
#include <cstdint>

#include "platform/win/types.h"

namespace win {

// A rectangle of `width` x `height` at (left, top), made no wider or higher than `area` and moved
// the least so that it lies within it; one whose size is not positive is left as it is (its
// callers refuse it). An area without width or height counts as 1 pixel wide or high.
inline RECT fit_within(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                       const RECT& area) {
  const auto rect = [](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h)};
  };
  if (width <= 0 || height <= 0) return rect(left, top, width, height);
  const std::int64_t area_width = std::max<std::int64_t>(std::int64_t{area.right} - area.left, 1);
  const std::int64_t area_height = std::max<std::int64_t>(std::int64_t{area.bottom} - area.top, 1);
  width = std::min(width, area_width);
  height = std::min(height, area_height);
  left = std::clamp<std::int64_t>(left, area.left, area.left + area_width - width);
  top = std::clamp<std::int64_t>(top, area.top, area.top + area_height - height);
  return rect(left, top, width, height);
}

}  // namespace win

/*
 * Renders a page: a white canvas of its width and height with each placed image copied in list
 * order, so later images cover earlier ones.
 */
#include "platform/print/detail/printed_page.h"

#include <algorithm>
#include <cstring>

namespace print::detail {

grey_image printed_page::canvas() const {
  grey_image page;
  if (!page.create(width, height)) return page;
  for (const placed_image& placed : images) {
    const grey_image& image = *placed.image;
    // Clipping is done in long long so x plus width cannot overflow; x = -5 and width 20 on a
    // 10-dot page copies image columns 5 to 14 into page columns 0 to 9.
    const long long left = std::max(0LL, static_cast<long long>(placed.x));
    const long long right = std::min<long long>(width, static_cast<long long>(placed.x) + image.width());
    const long long top = std::max(0LL, static_cast<long long>(placed.y));
    const long long bottom = std::min<long long>(height, static_cast<long long>(placed.y) + image.height());
    for (long long y = top; y < bottom && left < right; ++y)
      std::memcpy(page.row(static_cast<int>(y)) + left, image.row(static_cast<int>(y - placed.y)) + (left - placed.x),
                  static_cast<std::size_t>(right - left));
  }
  return page;
}

}  // namespace print::detail

/*
 * Pure arithmetic for printing a rendered view: thresholding to black and white, receipt paper
 * length and label placement.
 */
#include "app_cashier/print/bitmap_print.h"

#include <algorithm>

namespace zorvik {
namespace bitmap_print {

print::grey_image threshold(const std::uint8_t* bgra, int width, int height) {
  print::grey_image image;
  if (!image.create(width, height)) return image;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x, source += 4) {
      // Integer mean: blue 210, green 200, red 205 give 615 / 3 = 205, above 204 and so white; a
      // mean of exactly 204 stays black.
      const int mean = (source[0] + source[1] + source[2]) / 3;
      row[x] = mean > 204 ? 255 : 0;
    }
  }
  std::uint8_t* bottom = image.row(height - 1);
  std::fill(bottom, bottom + width, 255);
  return image;
}

std::uint32_t receipt_paper_length(int image_height, int dpi) {
  const float dots_per_inch = static_cast<float>(dpi > 0 ? dpi : fallback_dpi);
  // For example, 100 dots at 203 dpi give 100 / 203 × 254 ≈ 125.1 tenths; adding 10 gives 135.1,
  // which truncates to 135.
  return static_cast<std::uint32_t>(static_cast<float>(image_height) / dots_per_inch * 25.4f * 10.0f + 10.0f);
}

POINT label_offset(int paper_width, int paper_length, int image_width, int image_height) {
  return {(paper_width / 10 * 8 - image_width + 20) >> 1, (paper_length / 10 * 8 - image_height + 20) >> 1};
}

}  // namespace bitmap_print

}  // namespace zorvik

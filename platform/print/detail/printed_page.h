#pragma once
// One page of a print document: its size in dots and the pictures copied onto it.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/print/grey_image.h"

namespace print::detail {

struct placed_image {
  int x = 0;  // the picture's top-left pixel, in dots on the page (may lie outside it)
  int y = 0;
  std::shared_ptr<const grey_image> image;
};

struct printed_page {
  int width = 0;  // dots
  int height = 0;
  int dpi_x = 0;  // never 0
  int dpi_y = 0;
  std::vector<placed_image> images;  // in the order they were copied

  // The page as one white canvas with the pictures on it, cut at its edges.
  grey_image canvas() const;
};

}  // namespace print::detail

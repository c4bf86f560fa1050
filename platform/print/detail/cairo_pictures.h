#pragma once
// Grey pictures as cairo image surfaces (RGB24, r = g = b) and back.
#include <cairo.h>

#include <memory>

#include "platform/print/grey_image.h"

namespace print::detail {

struct cairo_surface_release {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using cairo_picture = std::unique_ptr<cairo_surface_t, cairo_surface_release>;

// The part of `image` from (x, y) of that size as an RGB24 surface; null when cairo cannot
// make one.
cairo_picture rgb_picture_of(const grey_image& image, int x, int y, int width, int height);
// Fills `image` (already of the surface's size) from an RGB24 or ARGB32 surface.
void copy_grey_from(cairo_surface_t* surface, grey_image& image);

}  // namespace print::detail

/*
 * Converts between one-byte-per-pixel grey images and 32-bit cairo RGB24 surfaces. rgb_picture_of
 * copies a rectangle of the image into a new surface with the grey value in every colour channel,
 * and copy_grey_from writes a surface back as the mean of its channels.
 */
#include "platform/print/detail/cairo_pictures.h"

#include <cstdint>
#include <cstring>

namespace print::detail {

// Reads image rows y to y+height−1 from column x, and addresses surface rows through the stride,
// which can exceed width×4. For example, grey 0x80 becomes 0xFF808080. The flush before writing
// and mark_dirty after are cairo's rules for direct data access. Returns null when the surface
// cannot be made.
cairo_picture rgb_picture_of(const grey_image& image, int x, int y, int width, int height) {
  cairo_picture picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(picture.get());
  unsigned char* data = cairo_image_surface_get_data(picture.get());
  const int stride = cairo_image_surface_get_stride(picture.get());
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* source = image.row(y + row) + x;
    auto* target = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int column = 0; column < width; ++column) {
      const std::uint32_t grey = source[column];
      target[column] = 0xFF000000u | grey << 16 | grey << 8 | grey;
    }
  }
  cairo_surface_mark_dirty(picture.get());
  return picture;
}

// The surface must be at least the image's size, with four bytes per pixel.
void copy_grey_from(cairo_surface_t* surface, grey_image& image) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < image.height(); ++row) {
    const auto* source = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    std::uint8_t* target = image.row(row);
    for (int column = 0; column < image.width(); ++column) {
      const std::uint32_t pixel = source[column];
      // The top byte is ignored and the division truncates: 0x00102030 gives (16 + 32 + 48) / 3 =
      // 32.
      target[column] = static_cast<std::uint8_t>(((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3);
    }
  }
}

}  // namespace print::detail

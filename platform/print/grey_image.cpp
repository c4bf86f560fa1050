/*
 * Creates, saves and loads grey pictures. Saving builds an RGB24 cairo surface from the picture
 * and streams it as PNG into a file descriptor opened with mode 0600. Loading reads a PNG through
 * cairo, creates a white picture of its size and converts the surface's pixels back to grey with
 * copy_grey_from.
 */
#include "platform/print/grey_image.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "platform/print/detail/cairo_pictures.h"

namespace print {

bool grey_image::create(int width, int height) {
  // Resets first, so every failed call leaves an empty picture and never old pixels under a new
  // size.
  width_ = 0;
  height_ = 0;
  pixels_.clear();
  if (width < 1 || height < 1 || width > max_side || height > max_side) return false;
  try {
    // Multiplies in size_t: 32767 × 32767 is about 1.07 billion bytes, which would overflow int;
    // 255 is white.
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool grey_image::save_png(const std::filesystem::path& file) const {
  if (empty()) return false;
  detail::cairo_picture picture = detail::rgb_picture_of(*this, 0, 0, width_, height_);
  if (!picture) return false;
  // O_CLOEXEC keeps the descriptor out of programs started by exec in a child process.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);  // a file that was there keeps its mode otherwise
  auto write_bytes = [](void* closure, const unsigned char* data, unsigned int length) {
    const int out = *static_cast<int*>(closure);
    // Loops over partial writes: if a 4096-byte chunk writes 1000 bytes, the next call writes the
    // remaining 3096; zero or an error aborts the PNG.
    while (length > 0) {
      const ssize_t written = ::write(out, data, length);
      if (written <= 0) return CAIRO_STATUS_WRITE_ERROR;
      data += written;
      length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
  };
  int out = fd;
  const bool written = cairo_surface_write_to_png_stream(picture.get(), write_bytes, &out) == CAIRO_STATUS_SUCCESS;
  // The close result counts too, because close can report a write error that write did not.
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

grey_image grey_image::load_png(const std::filesystem::path& file) {
  grey_image image;
  detail::cairo_picture png(cairo_image_surface_create_from_png(file.c_str()));
  // On failure cairo returns an error surface rather than null, so the status is what tells.
  if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) return image;
  // Flushes before copy_grey_from reads the surface's pixel memory directly.
  cairo_surface_flush(png.get());
  if (!image.create(cairo_image_surface_get_width(png.get()), cairo_image_surface_get_height(png.get()))) return image;
  detail::copy_grey_from(png.get(), image);
  return image;
}

}  // namespace print

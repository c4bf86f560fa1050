// Pictures of the resource table decoded and scaled with gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "platform/win/detail/picture_decoder.h"

namespace win::detail {
namespace {

struct pixbuf_unref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using pixbuf_ptr = std::unique_ptr<GdkPixbuf, pixbuf_unref>;

// Feeds all bytes to a pixbuf loader and returns its picture; empty bytes, a failed write or a
// failed close give null.
pixbuf_ptr decode(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  // A loader whose write failed is still closed before it is released.
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so an extra reference keeps it alive after the loader is
  // unreferenced below.
  pixbuf_ptr result(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  g_object_unref(loader);
  return result;
}

}  // namespace

bool is_readable_picture(const std::vector<unsigned char>& bytes) { return decode(bytes) != nullptr; }

std::optional<icon_picture> decode_picture(const std::vector<unsigned char>& bytes, int width,
                                           int height) {
  const pixbuf_ptr source = decode(bytes);
  pixbuf_ptr scaled(source ? gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR)
                           : nullptr);
  // Adding alpha with no colour made transparent makes each pixel 4 bytes of RGBA, opaque where
  // the source had no alpha.
  pixbuf_ptr rgba(scaled ? gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0) : nullptr);
  if (!rgba) return std::nullopt;
  icon_picture picture{width, height, {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  // A pixbuf's rowstride may hold padding beyond width * 4 bytes, so rows are copied one at a time
  // into tightly packed rows.
  for (int row = 0; row < height; ++row) {
    std::copy_n(pixels + static_cast<std::size_t>(row) * stride, width * 4,
                picture.rgba.begin() + static_cast<std::ptrdiff_t>(row) * width * 4);
  }
  return picture;
}

}  // namespace win::detail

/*
 * Converts an icon handle into a new GdkPixbuf built from the icon's RGBA picture.
 */
#include "platform/win/gtk/gtk_icons.h"

#include "platform/win/resources.h"

namespace win::detail {

GdkPixbuf* pixbuf_of_icon(HICON icon) {
  const auto picture = picture_of(icon);
  if (!picture) return nullptr;
  // The pixbuf keeps its own reference to the bytes, so dropping ours below leaves the data alive.
  // Rows are width × 4 bytes: 48 pixels wide gives 192.
  GBytes* bytes = g_bytes_new(picture->rgba.data(), picture->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture->width,
                                                picture->height, picture->width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace win::detail

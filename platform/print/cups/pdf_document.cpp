/*
 * Turns a list of printed pages into PDF bytes held in memory. A cairo PDF stream surface appends
 * each chunk cairo writes to one string. Each page resizes that surface to its dots converted to
 * points and scales the context so one unit is one dot. Each placed picture is then painted, cut
 * to the page. After a failure no more is drawn, but the surface is still finished, and the result
 * is nullopt unless both the drawing and the surface's final status succeeded.
 */
#include "platform/print/cups/pdf_document.h"

#include <cairo-pdf.h>

#include <algorithm>

#include "platform/print/detail/cairo_pictures.h"

namespace print::detail {

namespace {

// Stream callback: the closure is the string being built, and appending never reports a failure to
// cairo.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws the part of the picture that lies on the page (the context is in dots).
bool draw_placed(cairo_t* context, const printed_page& page, const placed_image& placed) {
  const grey_image& image = *placed.image;
  // The visible rectangle in dots. For example, a 100-wide picture at x = -30 on a 60-dot page
  // gives left 0 and right min(60, 70) = 60; long long keeps x + width from overflowing int.
  const long long left = std::max(0LL, static_cast<long long>(placed.x));
  const long long top = std::max(0LL, static_cast<long long>(placed.y));
  const long long right = std::min<long long>(page.width, static_cast<long long>(placed.x) + image.width());
  const long long bottom = std::min<long long>(page.height, static_cast<long long>(placed.y) + image.height());
  // A picture lying wholly off the page draws nothing and is not an error.
  if (left >= right || top >= bottom) return true;
  // The offset left - placed.x (30 in the example) makes the picture's column 30 land on the
  // page's column 0.
  cairo_picture visible = rgb_picture_of(image, static_cast<int>(left - placed.x), static_cast<int>(top - placed.y),
                                         static_cast<int>(right - left), static_cast<int>(bottom - top));
  if (!visible) return false;
  cairo_set_source_surface(context, visible.get(), static_cast<double>(left), static_cast<double>(top));
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_NEAREST);
  cairo_paint(context);
  return true;
}

bool draw_page(cairo_surface_t* pdf, const printed_page& page) {
  // The size must be set before the page is drawn; for example, 1624 dots at 203 dpi give 1624 ×
  // 72 / 203 = 576 points.
  cairo_pdf_surface_set_size(pdf, page.width * 72.0 / page.dpi_x, page.height * 72.0 / page.dpi_y);
  cairo_t* context = cairo_create(pdf);
  cairo_scale(context, 72.0 / page.dpi_x, 72.0 / page.dpi_y);
  bool drawn = true;
  // Short-circuit: after one picture fails, the rest are skipped, but the page is still shown and
  // the context destroyed.
  for (const placed_image& placed : page.images) drawn = drawn && draw_placed(context, page, placed);
  cairo_show_page(context);
  drawn = drawn && cairo_status(context) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(context);
  return drawn;
}

}  // namespace

std::optional<std::string> pdf_document(const std::vector<printed_page>& pages) {
  if (pages.empty()) return std::nullopt;
  std::string bytes;
  // The 1×1 size is a placeholder that each page replaces through cairo_pdf_surface_set_size.
  cairo_picture pdf(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, 1, 1));
  bool drawn = cairo_surface_status(pdf.get()) == CAIRO_STATUS_SUCCESS;
  for (const printed_page& page : pages) drawn = drawn && draw_page(pdf.get(), page);
  // Finishing flushes the last PDF bytes into `bytes` through append_bytes, so it must come before
  // the status check and the return.
  cairo_surface_finish(pdf.get());
  if (!drawn || cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return bytes;
}

}  // namespace print::detail

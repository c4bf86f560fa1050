// Pens, brushes and the drawing window backgrounds need: FillRect and Polygon on a memory DC's
// bitmap or a window's canvas.
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win/detail/gdi_table.h"
#include "platform/win/gdi.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

// Premultiplied BGRA pixels drawn on in place.
struct pixel_grid {
  int width;
  int height;
  std::vector<std::uint8_t>& pixels;

  void fill_span(int y, span s, COLORREF colour) {
    if (y < 0 || y >= height) return;
    const int left = std::max(s.left, 0);
    const int right = std::min(s.right, width);
    const std::uint8_t bgra[4] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 255};
    for (int x = left; x < right; ++x) std::memcpy(&pixels[(std::size_t(y) * width + x) * 4], bgra, 4);
  }
  void fill(const region& shape, COLORREF colour) {
    for (std::size_t row = 0; row < shape.rows().size(); ++row) {
      for (const span& s : shape.rows()[row]) fill_span(shape.top() + int(row), s, colour);
    }
  }
  void plot(int x, int y, COLORREF colour) { fill_span(y, {x, x + 1}, colour); }
  // The pixels of a line from `from` to `to`, `to` excluded.
  void line(POINT from, POINT to, COLORREF colour) {
    const int dx = std::abs(to.x - from.x);
    const int dy = -std::abs(to.y - from.y);
    const int step_x = from.x < to.x ? 1 : -1;
    const int step_y = from.y < to.y ? 1 : -1;
    int error = dx + dy;
    for (POINT at = from; at.x != to.x || at.y != to.y;) {
      plot(at.x, at.y, colour);
      const int twice = 2 * error;
      if (twice >= dy) { error += dy; at.x += step_x; }
      if (twice <= dx) { error += dx; at.y += step_y; }
    }
  }
};

// The colour a pen or brush paints with, or nothing for a null one or a handle of neither kind.
std::optional<COLORREF> paint_colour(gdi_table& table, HGDIOBJ object, paint_object::kind kind) {
  auto* paint = table.find<paint_object>(object);
  if (!paint || paint->what != kind || !paint->visible) return std::nullopt;
  return paint->colour;
}

// Pixels of `width` x `height`, what `old` held kept where it fits, the rest transparent.
std::shared_ptr<std::vector<std::uint8_t>> resized(const bitmap_object& old, int width, int height) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4, 0);
  if (!old.pixels) return pixels;
  const int rows = std::min(height, old.height);
  const int row_bytes = std::min(width, old.width) * 4;
  for (int y = 0; y < rows; ++y) {
    std::memcpy(pixels->data() + std::size_t(y) * width * 4, old.pixels->data() + std::size_t(y) * old.width * 4,
                row_bytes);
  }
  return pixels;
}

// `surface`'s pixels at `width` x `height` to draw on: its own when it holds the only reference
// (or is a section, whose pixels never move) and the size is unchanged, else a resized copy (copy
// on write).
std::shared_ptr<std::vector<std::uint8_t>> writable_pixels(const bitmap_object& surface, int width, int height) {
  const bool own = surface.pixels && (surface.pixels.use_count() == 1 || surface.dib_section);
  if (own && surface.width == width && surface.height == height) return surface.pixels;
  return resized(surface, width, height);
}

// The client size of a window DC's window; nothing for a memory DC or no DC.
std::optional<SIZE> window_size_of(HDC dc, HWND& window) {
  {
    std::lock_guard lock(gdi().mutex);
    auto* object = gdi().find<dc_object>(dc);
    if (!object) return std::nullopt;
    window = object->window;
  }
  RECT client;
  if (!window || !GetClientRect(window, &client)) return std::nullopt;
  return SIZE{client.right - client.left, client.bottom - client.top};
}

// Runs `draw(grid, dc)` on what the DC draws on; false for no DC, a DC without a drawing
// surface, or when `draw` fails (before it changes a pixel). A window's canvas that changed is
// shown again.
template <class Draw>
bool draw_on(HDC dc, Draw draw) {
  HWND window = nullptr;
  const auto window_size = window_size_of(dc, window);
  {
    std::lock_guard lock(gdi().mutex);
    auto* object = gdi().find<dc_object>(dc);
    if (!object) return false;
    auto* bitmap = window ? nullptr : gdi().find<bitmap_object>(object->bitmap);
    const bitmap_object no_canvas;
    const bitmap_object* old = &no_canvas;
    SIZE size;
    if (window) {
      if (!window_size || window_size->cx <= 0 || window_size->cy <= 0) return false;
      if (auto it = gdi().canvases.find(window); it != gdi().canvases.end()) old = &it->second;
      size = *window_size;
    } else if (bitmap && object->bitmap != gdi().stock_bitmap) {
      old = bitmap;
      size = {bitmap->width, bitmap->height};
    } else {
      return false;
    }
    auto pixels = writable_pixels(*old, size.cx, size.cy);
    pixel_grid grid{size.cx, size.cy, *pixels};
    if (!draw(grid, *object)) return false;
    if (window) {
      gdi().canvases[window] = bitmap_object{size.cx, size.cy, std::move(pixels)};
    } else {
      bitmap->pixels = std::move(pixels);
    }
  }
  if (window) tell_presenter_on_gui(window, &window_presenter::canvas_changed);
  return true;
}

// The bitmap selected into a memory DC; null for none. The caller holds the table's mutex.
const bitmap_object* source_bitmap(HDC source_dc) {
  auto* source = gdi().find<dc_object>(source_dc);
  if (!source || source->window || source->bitmap == gdi().stock_bitmap) return nullptr;
  auto* bitmap = gdi().find<bitmap_object>(source->bitmap);
  return bitmap && bitmap->pixels ? bitmap : nullptr;
}

// Paints `source`'s rectangle at `to` on the grid through cairo: `op` with `alpha`, the source
// scaled to `to`'s size, its own alpha used only when `source_alpha`.
bool compose(pixel_grid& grid, const bitmap_object& source, RECT from, RECT to, cairo_operator_t op, double alpha,
             bool source_alpha) {
  const int from_width = from.right - from.left;
  const int from_height = from.bottom - from.top;
  if (from_width <= 0 || from_height <= 0 || to.right <= to.left || to.bottom <= to.top) return false;
  // Cairo only reads a source; it is copied only when it is the picture drawn on.
  std::vector<std::uint8_t> copy_of_target;
  std::uint8_t* source_data = source.pixels->data();
  if (source_data == grid.pixels.data()) source_data = (copy_of_target = grid.pixels).data();
  cairo_surface_t* target = cairo_image_surface_create_for_data(grid.pixels.data(), CAIRO_FORMAT_ARGB32, grid.width,
                                                                grid.height, grid.width * 4);
  cairo_surface_t* picture =
      cairo_image_surface_create_for_data(source_data, source_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                          source.width, source.height, source.width * 4);
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, to.left, to.top, to.right - to.left, to.bottom - to.top);
  cairo_clip(cr);
  cairo_translate(cr, to.left, to.top);
  cairo_scale(cr, double(to.right - to.left) / from_width, double(to.bottom - to.top) / from_height);
  cairo_set_source_surface(cr, picture, -from.left, -from.top);
  // Stretched as GDI does: each destination pixel takes one source pixel.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr, op);
  cairo_paint_with_alpha(cr, alpha);
  cairo_destroy(cr);
  cairo_surface_destroy(picture);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  return true;
}

HGDIOBJ add_paint(paint_object paint) {
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HGDIOBJ>(gdi().add(paint));
}

}  // namespace

HGDIOBJ stock_object(gdi_table& table, int number) {
  using kind = paint_object::kind;
  static const std::unordered_map<int, paint_object> stock = {
      {WHITE_BRUSH, {kind::brush, RGB(255, 255, 255), true, true}},
      {BLACK_BRUSH, {kind::brush, RGB(0, 0, 0), true, true}},
      {NULL_BRUSH, {kind::brush, 0, false, true}},
      {WHITE_PEN, {kind::pen, RGB(255, 255, 255), true, true}},
      {BLACK_PEN, {kind::pen, RGB(0, 0, 0), true, true}},
      {NULL_PEN, {kind::pen, 0, false, true}},
  };
  auto known = stock.find(number);
  if (known == stock.end()) return nullptr;
  auto& handle = table.stock_objects[number];
  if (!handle) handle = reinterpret_cast<HGDIOBJ>(table.add(known->second));
  return handle;
}

}  // namespace win::detail

using win::detail::dc_object;
using win::detail::gdi;
using win::detail::paint_object;

HBRUSH CreateSolidBrush(COLORREF colour) {
  return static_cast<HBRUSH>(win::detail::add_paint({paint_object::kind::brush, colour & 0xFFFFFF}));
}

HPEN CreatePen(int style, int, COLORREF colour) {
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  return static_cast<HPEN>(win::detail::add_paint({paint_object::kind::pen, colour & 0xFFFFFF, style == PS_SOLID}));
}

HGDIOBJ GetStockObject(int object) {
  std::lock_guard lock(gdi().mutex);
  return win::detail::stock_object(gdi(), object);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return win::detail::draw_on(dc, [&](win::detail::pixel_grid& grid, const dc_object&) {
    const auto colour = win::detail::paint_colour(gdi(), brush, paint_object::kind::brush);
    if (!colour) return false;
    grid.fill(win::region::rectangle(*rect), *colour);
    return true;
  });
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  const std::vector<POINT> corners(points, points + count);
  return win::detail::draw_on(dc, [&](win::detail::pixel_grid& grid, const dc_object& object) {
    auto& table = gdi();
    const auto brush = win::detail::paint_colour(
        table, object.brush ? object.brush : win::detail::stock_object(table, WHITE_BRUSH), paint_object::kind::brush);
    const auto pen = win::detail::paint_colour(
        table, object.pen ? object.pen : win::detail::stock_object(table, BLACK_PEN), paint_object::kind::pen);
    if (brush) grid.fill(win::region::polygon(corners, false), *brush);
    if (pen) {
      for (std::size_t i = 0; i < corners.size(); ++i) grid.line(corners[i], corners[(i + 1) % corners.size()], *pen);
    }
    return true;
  });
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source_dc, int source_x, int source_y, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  return win::detail::draw_on(dc, [&](win::detail::pixel_grid& grid, const dc_object&) {
    const auto* source = win::detail::source_bitmap(source_dc);
    return source && win::detail::compose(grid, *source, {source_x, source_y, source_x + width, source_y + height},
                                          {x, y, x + width, y + height}, CAIRO_OPERATOR_SOURCE, 1.0, true);
  });
}

BOOL AlphaBlend(HDC dc, int x, int y, int width, int height, HDC source_dc, int source_x, int source_y,
                int source_width, int source_height, BLENDFUNCTION blend) {
  if (blend.BlendOp != AC_SRC_OVER) return FALSE;
  return win::detail::draw_on(dc, [&](win::detail::pixel_grid& grid, const dc_object&) {
    const auto* source = win::detail::source_bitmap(source_dc);
    return source && win::detail::compose(grid, *source,
                                          {source_x, source_y, source_x + source_width, source_y + source_height},
                                          {x, y, x + width, y + height}, CAIRO_OPERATOR_OVER,
                                          blend.SourceConstantAlpha / 255.0, blend.AlphaFormat == AC_SRC_ALPHA);
  });
}

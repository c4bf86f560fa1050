#include "platform/win/gdi.h"

#include <algorithm>
#include <cstring>

#include "platform/win/detail/gdi_table.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace win::detail {
namespace {

HGDIOBJ stock_bitmap(gdi_table& table) {
  if (!table.stock_bitmap) {
    bitmap_object stock{1, 1, std::make_shared<std::vector<std::uint8_t>>(4, 0)};
    table.stock_bitmap = reinterpret_cast<HGDIOBJ>(table.add(std::move(stock)));
  }
  return table.stock_bitmap;
}

// The part of a bitmap at `origin` of `width` x `height`; outside the bitmap, transparent.
std::shared_ptr<const std::vector<std::uint8_t>> crop(const bitmap_object& bitmap, POINT origin,
                                                      int width, int height) {
  if (origin.x == 0 && origin.y == 0 && width == bitmap.width && height == bitmap.height) {
    return bitmap.pixels;
  }
  auto out = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    const int source_y = origin.y + y;
    if (source_y < 0 || source_y >= bitmap.height) continue;
    const int first = std::max(0, -origin.x);
    const int last = std::min(width, bitmap.width - origin.x);
    if (first >= last) continue;
    std::memcpy(out->data() + (std::size_t(y) * width + first) * 4,
                bitmap.pixels->data() + (std::size_t(source_y) * bitmap.width + origin.x + first) * 4,
                std::size_t(last - first) * 4);
  }
  return out;
}

// The picture of `source_dc` as a frame, or nothing when it holds no usable bitmap.
std::optional<layered_frame> frame_from(HDC source_dc, POINT origin, SIZE size) {
  std::lock_guard lock(gdi().mutex);
  auto* dc = gdi().find<dc_object>(source_dc);
  auto* bitmap = dc ? gdi().find<bitmap_object>(dc->bitmap) : nullptr;
  if (!bitmap || size.cx <= 0 || size.cy <= 0) return std::nullopt;
  layered_frame frame;
  frame.width = size.cx;
  frame.height = size.cy;
  frame.pixels = crop(*bitmap, origin, size.cx, size.cy);
  return frame;
}

bool selected_pen_or_brush(gdi_table& table, HGDIOBJ object) {
  return std::any_of(table.objects.begin(), table.objects.end(), [object](const auto& entry) {
    const auto* dc = std::get_if<dc_object>(&entry.second);
    return dc && (dc->pen == object || dc->brush == object);
  });
}

bool deletable(gdi_table& table, HGDIOBJ object) {
  if (auto* bitmap = table.find<bitmap_object>(object)) return !bitmap->selected_into;
  if (auto* region = table.find<region_object>(object)) return !region->owner;
  if (auto* paint = table.find<paint_object>(object)) return paint->stock || !selected_pen_or_brush(table, object);
  return false;
}

bool is_stock(gdi_table& table, HGDIOBJ object) {
  if (object == table.stock_bitmap) return true;
  auto* paint = table.find<paint_object>(object);
  return paint && paint->stock;
}

// Runs `change` on the GUI thread; FALSE when it cannot run there.
template <class Change>
BOOL on_gui(Change change) {
  if (on_gui_thread()) return change();
  BOOL result = FALSE;
  if (!run_on_gui_thread([&] { result = change(); })) return FALSE;
  return result;
}

}  // namespace

gdi_table& gdi() {
  static gdi_table instance;
  return instance;
}

void tell_presenter_on_gui(HWND window, void (window_presenter::*notify)(HWND)) {
  auto tell = [&] { tell_presenter([&](window_presenter& p) { (p.*notify)(window); }); };
  if (on_gui_thread()) {
    tell();
  } else {
    run_on_gui_thread(tell);
  }
}

void drop_gdi_of(HWND window) {
  std::lock_guard lock(gdi().mutex);
  gdi().frames.erase(window);
  gdi().canvases.erase(window);
  gdi().attributes.erase(window);
  if (auto it = gdi().window_regions.find(window); it != gdi().window_regions.end()) {
    gdi().erase(it->second);
    gdi().window_regions.erase(it);
  }
}

}  // namespace win::detail

using win::detail::bitmap_object;
using win::detail::dc_object;
using win::detail::gdi;
using win::detail::paint_object;
using win::detail::region_object;

HDC GetDC(HWND window) {
  if (!win::detail::is_local_window(window)) return nullptr;
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HDC>(gdi().add(dc_object{window}));
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<dc_object>(dc);
  if (!object || !object->window) return 0;
  gdi().erase(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard lock(gdi().mutex);
  auto& table = gdi();
  HGDIOBJ stock = win::detail::stock_bitmap(table);
  return reinterpret_cast<HDC>(table.add(dc_object{nullptr, stock}));
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<dc_object>(dc);
  if (!object || object->window) return FALSE;
  if (auto* bitmap = gdi().find<bitmap_object>(object->bitmap)) bitmap->selected_into = nullptr;
  gdi().erase(dc);
  return TRUE;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (width < 1 || height < 1 || planes != 1 || bits_per_pixel != 32) return nullptr;
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
  const auto* first = static_cast<const std::uint8_t*>(bits);
  auto pixels = bits ? std::make_shared<std::vector<std::uint8_t>>(first, first + size)
                     : std::make_shared<std::vector<std::uint8_t>>(size, 0);
  bitmap_object bitmap{width, height, std::move(pixels)};
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HBITMAP>(gdi().add(std::move(bitmap)));
}

namespace {

HGDIOBJ select_bitmap(dc_object& target, HDC dc, HGDIOBJ object, bitmap_object& bitmap) {
  if (target.window) return nullptr;
  const bool stock = object == gdi().stock_bitmap;
  if (!stock && bitmap.selected_into && bitmap.selected_into != dc) return nullptr;
  HGDIOBJ previous = target.bitmap;
  if (auto* old = gdi().find<bitmap_object>(previous)) old->selected_into = nullptr;
  if (!stock) bitmap.selected_into = dc;
  target.bitmap = object;
  return previous;
}

HGDIOBJ select_paint(dc_object& target, HGDIOBJ object, const paint_object& paint) {
  const bool pen = paint.what == paint_object::kind::pen;
  HGDIOBJ& slot = pen ? target.pen : target.brush;
  HGDIOBJ previous = slot ? slot : win::detail::stock_object(gdi(), pen ? BLACK_PEN : WHITE_BRUSH);
  slot = object;
  return previous;
}

}  // namespace

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!object) return nullptr;
  std::lock_guard lock(gdi().mutex);
  auto* target = gdi().find<dc_object>(dc);
  if (!target) return nullptr;
  if (auto* bitmap = gdi().find<bitmap_object>(object)) return select_bitmap(*target, dc, object, *bitmap);
  if (auto* paint = gdi().find<paint_object>(object)) return select_paint(*target, object, *paint);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(gdi().mutex);
  if (!win::detail::deletable(gdi(), object)) return FALSE;
  if (!win::detail::is_stock(gdi(), object)) gdi().erase(object);
  return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HRGN>(gdi().add(region_object{win::region::rectangle({left, top, right, bottom})}));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_width, int ellipse_height) {
  auto shape = win::region::round_rectangle({left, top, right, bottom}, {ellipse_width, ellipse_height});
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HRGN>(gdi().add(region_object{std::move(shape)}));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode) {
  if (!points || count < 3 || (fill_mode != WINDING && fill_mode != ALTERNATE)) return nullptr;
  auto shape = win::region::polygon({points, points + count}, fill_mode == WINDING);
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HRGN>(gdi().add(region_object{std::move(shape)}));
}

int SetWindowRgn(HWND window, HRGN region, BOOL) {
  if (!win::detail::is_local_window(window)) return 0;
  {
    std::lock_guard lock(gdi().mutex);
    auto* object = region ? gdi().find<region_object>(region) : nullptr;
    if (region && (!object || object->owner)) return 0;
    if (object) object->owner = window;
    auto& slot = gdi().window_regions[window];
    if (slot) gdi().erase(slot);
    slot = region;
    if (!region) gdi().window_regions.erase(window);
  }
  win::detail::tell_presenter_on_gui(window, &win::detail::window_presenter::region_changed);
  return 1;
}

BOOL SetLayeredWindowAttributes(HWND window, COLORREF color_key, BYTE alpha, DWORD flags) {
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
  {
    std::lock_guard lock(gdi().mutex);
    gdi().frames.erase(window);
    gdi().attributes[window] = win::layered_attributes{color_key, alpha, flags & (LWA_COLORKEY | LWA_ALPHA)};
  }
  win::detail::tell_presenter_on_gui(window, &win::detail::window_presenter::layered_attributes_changed);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND window, COLORREF* color_key, BYTE* alpha, DWORD* flags) {
  const auto attributes = win::layered_attributes_of(window);
  if (!attributes) return FALSE;
  if (color_key) *color_key = attributes->color_key;
  if (alpha) *alpha = attributes->alpha;
  if (flags) *flags = attributes->flags;
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND window, HDC, POINT* destination_point, SIZE* size, HDC source_dc,
                         POINT* source_point, COLORREF, BLENDFUNCTION* blend, DWORD flags) {
  if (flags & ULW_COLORKEY) return FALSE;
  if ((flags & ULW_ALPHA) && !blend) return FALSE;
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
  if (win::layered_attributes_of(window)) return FALSE;
  RECT rect;
  if (!GetWindowRect(window, &rect)) return FALSE;
  const SIZE frame_size = size ? *size : SIZE{rect.right - rect.left, rect.bottom - rect.top};
  std::optional<win::layered_frame> frame;
  if (source_dc) {
    frame = win::detail::frame_from(source_dc, source_point ? *source_point : POINT{}, frame_size);
    if (!frame) return FALSE;
    frame->per_pixel_alpha = (flags & ULW_ALPHA) && (blend->AlphaFormat & AC_SRC_ALPHA);
    frame->constant_alpha = (flags & ULW_ALPHA) ? blend->SourceConstantAlpha : 255;
  }
  const POINT position = destination_point ? *destination_point : POINT{rect.left, rect.top};
  return win::detail::on_gui([&]() -> BOOL {
    if (!win::detail::is_local_window(window)) return FALSE;
    if (destination_point || size) {
      MoveWindow(window, position.x, position.y, frame_size.cx, frame_size.cy, FALSE);
    }
    if (!frame) return TRUE;
    {
      std::lock_guard lock(gdi().mutex);
      gdi().frames[window] = std::move(*frame);
    }
    win::detail::tell_presenter([window](win::detail::window_presenter& p) { p.layered_frame_changed(window); });
    return TRUE;
  });
}

namespace win {

std::uint32_t layered_frame::pixel(int x, int y) const {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p = pixels->data() + (std::size_t(y) * width + x) * 4;
  const std::uint32_t alpha = per_pixel_alpha ? p[3] : 255;
  auto scale = [this](std::uint32_t value) { return value * constant_alpha / 255; };
  return scale(alpha) << 24 | scale(p[2]) << 16 | scale(p[1]) << 8 | scale(p[0]);
}

namespace {

template <class Value>
std::optional<Value> find_of(const std::unordered_map<HWND, Value>& map, HWND window) {
  std::lock_guard lock(detail::gdi().mutex);
  auto it = map.find(window);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<layered_frame> layered_frame_of(HWND window) { return find_of(detail::gdi().frames, window); }

std::optional<layered_frame> window_canvas_of(HWND window) {
  const auto canvas = find_of(detail::gdi().canvases, window);
  if (!canvas) return std::nullopt;
  return layered_frame{canvas->width, canvas->height, canvas->pixels};
}

std::optional<layered_attributes> layered_attributes_of(HWND window) {
  return find_of(detail::gdi().attributes, window);
}

std::optional<region> region_of(HRGN handle) {
  std::lock_guard lock(detail::gdi().mutex);
  auto* object = detail::gdi().find<detail::region_object>(handle);
  if (!object) return std::nullopt;
  return object->shape;
}

std::optional<region> window_region_of(HWND window) {
  const auto handle = find_of(detail::gdi().window_regions, window);
  return handle ? region_of(*handle) : std::nullopt;
}

}  // namespace win

namespace {

// Clears the window's surface to transparent and has it draw its background again.
void erase_again(HWND window) {
  {
    std::lock_guard lock(win::detail::gdi().mutex);
    win::detail::gdi().canvases.erase(window);
  }
  win::detail::erase_background(window);
}

BOOL erase_child(HWND child, LPARAM) {
  erase_again(child);
  return TRUE;
}

}  // namespace

BOOL RedrawWindow(HWND window, const RECT*, HRGN, UINT flags) {
  if (!win::detail::is_local_window(window)) return FALSE;
  if ((flags & RDW_INVALIDATE) && (flags & RDW_ERASE)) {
    erase_again(window);
    if (flags & RDW_ALLCHILDREN) EnumChildWindows(window, erase_child, 0);
  }
  return TRUE;
}

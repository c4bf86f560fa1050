/*
 * Keeps device contexts, bitmaps, pens, brushes and regions in one table behind one mutex, with
 * handles made from the table's entries. Memory DCs start with a shared 1×1 stock bitmap;
 * SelectObject moves a bitmap between DCs and records which DC holds it, so DeleteObject refuses
 * objects still in use. UpdateLayeredWindow, on the GUI thread, copies or shares the selected
 * bitmap's pixels as the window's picture and tells the presenter which part changed. Readers such
 * as layered_frame_of copy a window's entry out under the lock, sharing its pixel buffer, which
 * write_picture checks before writing in place.
 */
#include "platform/win/gdi.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win/detail/gdi_table.h"
#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"
#include "platform/win/detail/window_registry.h"

namespace win::detail {
namespace {

HGDIOBJ stock_bitmap(gdi_table& table) {
  // Made once per table, on the first CreateCompatibleDC, as one pixel of four zero bytes; every
  // later call returns the same handle.
  if (!table.stock_bitmap) {
    bitmap_object stock{1, 1, std::make_shared<std::vector<std::uint8_t>>(4, 0)};
    table.stock_bitmap = reinterpret_cast<HGDIOBJ>(table.add(std::move(stock)));
  }
  return table.stock_bitmap;
}

// Writes `area` of a picture of `width` columns from `bitmap`, the picture's (0, 0) at `origin`
// of the bitmap; what lies outside the bitmap becomes transparent.
void copy_area(const bitmap_object& bitmap, POINT origin, std::vector<std::uint8_t>& picture, int width, RECT area) {
  for (int y = area.top; y < area.bottom; ++y) {
    // Each picture row is width * 4 bytes; the size_t arithmetic keeps large offsets from
    // overflowing int.
    std::uint8_t* row = picture.data() + std::size_t(y) * width * 4;
    const int source_y = origin.y + y;
    int first = area.left;  // the columns [first, last) lie inside the bitmap
    // When the source row lies outside the bitmap, first and last both stay at area.left, so the
    // two memsets clear the whole row of the area.
    int last = area.left;
    if (source_y >= 0 && source_y < bitmap.height) {
      // Example: origin.x = -3, area columns 0..10, bitmap width 5: first = clamp(3, 0, 10) = 3
      // and last = clamp(8, 3, 10) = 8, so columns 3..7 copy bitmap columns 0..4 and columns 0..2
      // and 8..9 become zero.
      first = std::clamp<int>(-origin.x, area.left, area.right);
      last = std::clamp<int>(bitmap.width - origin.x, first, area.right);
    }
    // Because first is at least -origin.x, the memcpy source column origin.x + first is never
    // negative.
    std::memset(row + std::size_t(area.left) * 4, 0, std::size_t(first - area.left) * 4);
    if (last > first) {
      std::memcpy(row + std::size_t(first) * 4,
                  bitmap.pixels->data() + (std::size_t(source_y) * bitmap.width + origin.x + first) * 4,
                  std::size_t(last - first) * 4);
    }
    std::memset(row + std::size_t(last) * 4, 0, std::size_t(area.right - last) * 4);
  }
}

// The bitmap selected into a memory DC, when it is one; the table's lock is held.
const bitmap_object* selected_bitmap(HDC source_dc) {
  auto* dc = gdi().find<dc_object>(source_dc);
  return dc ? gdi().find<bitmap_object>(dc->bitmap) : nullptr;
}

bool has_picture(HDC source_dc, SIZE size) {
  // The lock is taken here because selected_bitmap reads the table; UpdateLayeredWindowIndirect
  // calls this before moving to the GUI thread.
  std::lock_guard lock(gdi().mutex);
  return selected_bitmap(source_dc) && size.cx > 0 && size.cy > 0;
}

// How a source becomes a layered window's picture.
struct picture_update {
  POINT origin;        // in the source, the picture's (0, 0)
  SIZE size;
  const RECT* dirty;   // null: all of it
  bool per_pixel_alpha;
  BYTE constant_alpha;
};

// The window's picture takes the source's: only the dirty part when the picture already has this
// size. Its pixels are written in place while nobody else holds them; a whole bitmap at its own
// size is shared instead (a section's pixels then are the picture). The part that changed;
// nothing when the source holds no bitmap.
std::optional<RECT> write_picture(HWND window, HDC source_dc, const picture_update& update) {
  std::lock_guard lock(gdi().mutex);
  const bitmap_object* bitmap = selected_bitmap(source_dc);
  const SIZE size = update.size;
  if (!bitmap || size.cx <= 0 || size.cy <= 0) return std::nullopt;
  // operator[] makes an empty frame on a window's first picture; with no pixels same_size is false
  // and the whole picture is written.
  window_frame& frame = gdi().frames[window];
  const bool same_size = frame.pixels && frame.width == size.cx && frame.height == size.cy;
  const RECT whole{0, 0, size.cx, size.cy};
  RECT area = whole;
  if (same_size && update.dirty) {
    // The dirty rectangle is clamped into the picture: {-5, 2, 500, 8} on a 100×50 picture becomes
    // {0, 2, 100, 8}. An inverted one collapses to empty, which the caller then does not report.
    area = {std::clamp(update.dirty->left, 0, size.cx), std::clamp(update.dirty->top, 0, size.cy),
            std::clamp(update.dirty->right, 0, size.cx), std::clamp(update.dirty->bottom, 0, size.cy)};
    if (area.right < area.left) area.right = area.left;
    if (area.bottom < area.top) area.bottom = area.top;
  }
  const bool all = same_rect(area, whole);
  // Shareable means the picture is exactly the whole bitmap, from its corner at its own size.
  const bool shareable = update.origin.x == 0 && update.origin.y == 0 && bitmap->width == size.cx &&
                         bitmap->height == size.cy;
  if (shareable && frame.pixels == bitmap->pixels) {
    // The section's own pixels: written already.
  } else if (shareable && (all || bitmap->dib_section)) {
    frame.pixels = bitmap->pixels;
    area = whole;
  } else {
    // A count other than one means another holder, such as a layered_frame copied out by
    // layered_frame_of or a bitmap the frame once shared, still reads these pixels, so they must
    // not be changed in place.
    const bool shared = frame.pixels.use_count() != 1;  // a reader keeps the old pixels
    // A new size, or a whole rewrite of shared pixels, takes a fresh zeroed buffer; a partial
    // rewrite of shared pixels copies them first so the untouched part keeps its content.
    if (!same_size || (all && shared)) {
      frame.pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(size.cx) * size.cy * 4);
    } else if (shared) {
      frame.pixels = std::make_shared<std::vector<std::uint8_t>>(*frame.pixels);
    }
    copy_area(*bitmap, update.origin, *frame.pixels, size.cx, area);
  }
  frame.width = size.cx;
  frame.height = size.cy;
  frame.per_pixel_alpha = update.per_pixel_alpha;
  frame.constant_alpha = update.constant_alpha;
  return area;
}

// Scans every DC in the table: a pen or brush selected into any of them counts as in use.
bool selected_pen_or_brush(gdi_table& table, HGDIOBJ object) {
  return std::any_of(table.objects.begin(), table.objects.end(), [object](const auto& entry) {
    const auto* dc = std::get_if<dc_object>(&entry.second);
    return dc && (dc->pen == object || dc->brush == object);
  });
}

bool deletable(gdi_table& table, HGDIOBJ object) {
  // A bitmap selected into a DC or a region owned by a window is refused. Stock pens and brushes
  // always count as deletable; DeleteObject then keeps them, so deleting one succeeds and changes
  // nothing. Unknown handles are not deletable.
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

// `notify` names the presenter method, such as &window_presenter::region_changed; off the GUI
// thread the call is handed to run_on_gui_thread and its result is not checked.
void tell_presenter_on_gui(HWND window, void (window_presenter::*notify)(HWND)) {
  auto tell = [&] { tell_presenter([&](window_presenter& p) { (p.*notify)(window); }); };
  if (on_gui_thread()) {
    tell();
  } else {
    run_on_gui_thread(tell);
  }
}

// The window's region object is erased from the table too, since SetWindowRgn made the window its
// owner.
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
  // Each call adds a new DC entry for a window of this process; ReleaseDC erases it.
  if (!win::detail::is_local_window(window)) return nullptr;
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HDC>(gdi().add(dc_object{window}));
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<dc_object>(dc);
  // Only window DCs are released here; memory DCs (no window) go through DeleteDC, and each
  // function refuses the other's kind.
  if (!object || !object->window) return 0;
  gdi().erase(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard lock(gdi().mutex);
  auto& table = gdi();
  // A new memory DC holds the stock bitmap, so selecting a bitmap into it has a previous one to
  // return.
  HGDIOBJ stock = win::detail::stock_bitmap(table);
  return reinterpret_cast<HDC>(table.add(dc_object{nullptr, stock}));
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<dc_object>(dc);
  if (!object || object->window) return FALSE;
  // The selected bitmap becomes free to select elsewhere; the bitmap itself stays in the table.
  if (auto* bitmap = gdi().find<bitmap_object>(object->bitmap)) bitmap->selected_into = nullptr;
  gdi().erase(dc);
  return TRUE;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  // Only single-plane 32-bit bitmaps are made; `bits`, when given, must hold width * height * 4
  // bytes, e.g. 24 bytes for 3×2. Without `bits` the pixels start at zero.
  if (width < 1 || height < 1 || planes != 1 || bits_per_pixel != 32) return nullptr;
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
  const auto* first = static_cast<const std::uint8_t*>(bits);
  auto pixels = bits ? std::make_shared<std::vector<std::uint8_t>>(first, first + size)
                     : std::make_shared<std::vector<std::uint8_t>>(size, 0);
  bitmap_object bitmap{width, height, std::move(pixels)};
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HBITMAP>(gdi().add(std::move(bitmap)));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS) return nullptr;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  // Only top-down DIBs (negative biHeight) are accepted; LONG's minimum is excluded because
  // negating it overflows.
  const bool top_down = header.biHeight < 0 && header.biHeight > std::numeric_limits<LONG>::min();
  if (header.biBitCount != 32 || header.biCompression != BI_RGB || !top_down) return nullptr;
  HBITMAP bitmap = CreateBitmap(header.biWidth, -header.biHeight, header.biPlanes, 32, nullptr);
  if (!bitmap) return nullptr;
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<bitmap_object>(bitmap);
  // The flag lets write_picture share these pixels even for partial updates, and `bits` points
  // into that same buffer, so the program draws straight into what the window shows.
  object->dib_section = true;
  if (bits) *bits = object->pixels->data();
  return bitmap;
}

namespace {

HGDIOBJ select_bitmap(dc_object& target, HDC dc, HGDIOBJ object, bitmap_object& bitmap) {
  // Window DCs take no bitmap.
  if (target.window) return nullptr;
  const bool stock = object == gdi().stock_bitmap;
  // A bitmap held by another DC is refused; the stock bitmap may sit in any number of DCs and
  // never records one.
  if (!stock && bitmap.selected_into && bitmap.selected_into != dc) return nullptr;
  HGDIOBJ previous = target.bitmap;
  // The previous bitmap is released first, so reselecting the same bitmap into the same DC clears
  // and then restores its holder.
  if (auto* old = gdi().find<bitmap_object>(previous)) old->selected_into = nullptr;
  if (!stock) bitmap.selected_into = dc;
  target.bitmap = object;
  return previous;
}

HGDIOBJ select_paint(dc_object& target, HGDIOBJ object, const paint_object& paint) {
  const bool pen = paint.what == paint_object::kind::pen;
  HGDIOBJ& slot = pen ? target.pen : target.brush;
  // A DC that never had a pen or brush reports the stock BLACK_PEN or WHITE_BRUSH as the previous
  // one.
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
  // Dispatches on the handle's kind; regions and unknown handles cannot be selected and give null.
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
    // A region already given to a window is refused. On success the window owns it and the region
    // it held before is erased from the table; a null region removes the window's entry.
    if (region && (!object || object->owner)) return 0;
    if (object) object->owner = window;
    auto& slot = gdi().window_regions[window];
    if (slot) gdi().erase(slot);
    slot = region;
    if (!region) gdi().window_regions.erase(window);
  }
  // The presenter hears of the change after the table's lock is released.
  win::detail::tell_presenter_on_gui(window, &win::detail::window_presenter::region_changed);
  return 1;
}

BOOL SetLayeredWindowAttributes(HWND window, COLORREF color_key, BYTE alpha, DWORD flags) {
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
  {
    std::lock_guard lock(gdi().mutex);
    // New attributes drop any picture UpdateLayeredWindow gave the window; of the flags only the
    // colour-key and alpha bits are kept.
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

BOOL UpdateLayeredWindowIndirect(HWND window, const UPDATELAYEREDWINDOWINFO* info) {
  if (!info) return FALSE;
  const DWORD flags = info->dwFlags;
  const BLENDFUNCTION* blend = info->pblend;
  // Colour-key updates are refused, and ULW_ALPHA needs a blend function.
  if (flags & ULW_COLORKEY) return FALSE;
  if ((flags & ULW_ALPHA) && !blend) return FALSE;
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
  // A window that has attributes from SetLayeredWindowAttributes refuses these updates.
  if (win::layered_attributes_of(window)) return FALSE;
  RECT rect;
  if (!GetWindowRect(window, &rect)) return FALSE;
  // A missing size or position takes the window's own: a window at (10, 20)-(110, 70) gives size
  // 100×50 and position (10, 20).
  const SIZE size = info->psize ? *info->psize : SIZE{rect.right - rect.left, rect.bottom - rect.top};
  const POINT position = info->pptDst ? *info->pptDst : POINT{rect.left, rect.top};
  const bool alpha = flags & ULW_ALPHA;
  // Without ULW_ALPHA the picture is opaque: per-pixel alpha off and constant alpha 255.
  const win::detail::picture_update update{info->pptSrc ? *info->pptSrc : POINT{}, size, info->prcDirty,
                                           alpha && (blend->AlphaFormat & AC_SRC_ALPHA),
                                           alpha ? blend->SourceConstantAlpha : BYTE{255}};
  // A source DC without a bitmap, or a size that is not positive, fails here before any move or
  // thread switch.
  if (info->hdcSrc && !win::detail::has_picture(info->hdcSrc, size)) return FALSE;
  return win::detail::on_gui([&]() -> BOOL {
    if (!win::detail::is_local_window(window)) return FALSE;
    // The window moves only when the caller gave a position or size, before its picture is
    // written.
    if (info->pptDst || info->psize) MoveWindow(window, position.x, position.y, size.cx, size.cy, FALSE);
    // With no source DC the call only moves the window.
    if (!info->hdcSrc) return TRUE;
    const auto changed = win::detail::write_picture(window, info->hdcSrc, update);
    if (!changed) return FALSE;
    // An empty changed area tells the presenter nothing.
    if (changed->right > changed->left && changed->bottom > changed->top) {
      win::detail::tell_presenter([&](win::detail::window_presenter& p) { p.layered_frame_changed(window, *changed); });
    }
    return TRUE;
  });
}

// hdcDst and crKey are copied in, but UpdateLayeredWindowIndirect does not read them.
BOOL UpdateLayeredWindow(HWND window, HDC destination_dc, POINT* destination_point, SIZE* size, HDC source_dc,
                         POINT* source_point, COLORREF color_key, BLENDFUNCTION* blend, DWORD flags) {
  UPDATELAYEREDWINDOWINFO info;
  info.hdcDst = destination_dc;
  info.pptDst = destination_point;
  info.psize = size;
  info.hdcSrc = source_dc;
  info.pptSrc = source_point;
  info.crKey = color_key;
  info.pblend = blend;
  info.dwFlags = flags;
  return UpdateLayeredWindowIndirect(window, &info);
}

namespace win {

// Pixels are stored as blue, green, red, alpha bytes and returned as ARGB, every channel scaled by
// constant_alpha / 255. Bytes {200, 100, 50, 128} with per-pixel alpha and constant 128 give
// 0x40193264. Points outside the picture give 0.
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
  // The entry is copied out while the lock is held, so callers keep no reference into the map.
  std::lock_guard lock(detail::gdi().mutex);
  auto it = map.find(window);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<layered_frame> layered_frame_of(HWND window) {
  // The copy shares the pixel buffer and raises its use count, so a later write_picture copies
  // before changing it.
  const auto frame = find_of(detail::gdi().frames, window);
  if (!frame) return std::nullopt;
  return layered_frame{frame->width, frame->height, frame->pixels, frame->constant_alpha, frame->per_pixel_alpha};
}

std::optional<layered_frame> window_canvas_of(HWND window) {
  const auto canvas = find_of(detail::gdi().canvases, window);
  if (!canvas) return std::nullopt;
  // A canvas gives only size and pixels; the other fields keep layered_frame's defaults.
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
  // The handle is read under one lock and the shape under a second; the region comes back as a
  // copy.
  return handle ? region_of(*handle) : std::nullopt;
}

}  // namespace win

namespace {

// Clears the window's surface to transparent and has it draw its background again.
void erase_again(HWND window) {
  {
    // The lock is released before erase_background, which has the window draw its background.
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
  // Only RDW_INVALIDATE together with RDW_ERASE does anything; the rectangle and region arguments
  // are ignored, and other flags return TRUE unchanged.
  if ((flags & RDW_INVALIDATE) && (flags & RDW_ERASE)) {
    erase_again(window);
    // With RDW_ALLCHILDREN every child EnumChildWindows lists is cleared and erased the same way.
    if (flags & RDW_ALLCHILDREN) EnumChildWindows(window, erase_child, 0);
  }
  return TRUE;
}

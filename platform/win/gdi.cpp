#include "platform/win/gdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "platform/win/detail/window_extras.h"
#include "platform/win/detail/window_presenter.h"
#include "platform/win/gui_thread.h"
#include "platform/win/window.h"

namespace win::detail {
namespace {

struct bitmap_object {
  int width = 0;
  int height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  HDC selected_into = nullptr;
};

struct dc_object {
  HWND window = nullptr;  // a window DC; null for a memory DC
  HGDIOBJ bitmap = nullptr;
};

// GDI objects by handle value, and the layered windows' pictures.
struct gdi_table {
  std::mutex mutex;
  std::uintptr_t last_number = 0;
  std::unordered_map<std::uintptr_t, std::variant<dc_object, bitmap_object>> objects;
  std::unordered_map<HWND, layered_frame> frames;
  HGDIOBJ stock_bitmap = nullptr;

  std::uintptr_t add(std::variant<dc_object, bitmap_object> object) {
    // Multiples of 16 keep handle values apart from small integers and null.
    last_number += 16;
    objects.emplace(last_number, std::move(object));
    return last_number;
  }
  template <class T>
  T* find(const void* handle) {
    auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : std::get_if<T>(&it->second);
  }
};

gdi_table& gdi() {
  static gdi_table instance;
  return instance;
}

HGDIOBJ stock_bitmap(gdi_table& table) {
  if (!table.stock_bitmap) {
    bitmap_object stock{1, 1, std::make_shared<const std::vector<std::uint8_t>>(4, 0)};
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

void tell_frame_changed(HWND window) {
  tell_presenter([window](window_presenter& p) { p.layered_frame_changed(window); });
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

}  // namespace

void drop_layered_frame(HWND window) {
  std::lock_guard lock(gdi().mutex);
  gdi().frames.erase(window);
}

}  // namespace win::detail

using win::detail::bitmap_object;
using win::detail::dc_object;
using win::detail::gdi;

HDC GetDC(HWND window) {
  if (!IsWindow(window)) return nullptr;
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HDC>(gdi().add(dc_object{window, nullptr}));
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard lock(gdi().mutex);
  auto* object = gdi().find<dc_object>(dc);
  if (!object || !object->window) return 0;
  gdi().objects.erase(reinterpret_cast<std::uintptr_t>(dc));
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
  gdi().objects.erase(reinterpret_cast<std::uintptr_t>(dc));
  return TRUE;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (width < 1 || height < 1 || planes != 1 || bits_per_pixel != 32) return nullptr;
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
  std::vector<std::uint8_t> pixels(size, 0);
  if (bits) std::memcpy(pixels.data(), bits, size);
  bitmap_object bitmap{width, height,
                       std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
  std::lock_guard lock(gdi().mutex);
  return reinterpret_cast<HBITMAP>(gdi().add(std::move(bitmap)));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard lock(gdi().mutex);
  auto* target = gdi().find<dc_object>(dc);
  auto* bitmap = gdi().find<bitmap_object>(object);
  if (!target || target->window || !bitmap) return nullptr;
  const bool stock = object == gdi().stock_bitmap;
  if (!stock && bitmap->selected_into && bitmap->selected_into != dc) return nullptr;
  HGDIOBJ previous = target->bitmap;
  if (auto* old = gdi().find<bitmap_object>(previous)) old->selected_into = nullptr;
  if (!stock) bitmap->selected_into = dc;
  target->bitmap = object;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(gdi().mutex);
  auto* bitmap = gdi().find<bitmap_object>(object);
  if (!bitmap || bitmap->selected_into) return FALSE;
  if (object != gdi().stock_bitmap) gdi().objects.erase(reinterpret_cast<std::uintptr_t>(object));
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND window, HDC, POINT* destination_point, SIZE* size, HDC source_dc,
                         POINT* source_point, COLORREF, BLENDFUNCTION* blend, DWORD flags) {
  if (flags & ULW_COLORKEY) return FALSE;
  if ((flags & ULW_ALPHA) && !blend) return FALSE;
  if (!(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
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
  auto apply = [&]() -> BOOL {
    if (!IsWindow(window)) return FALSE;
    if (destination_point || size) {
      MoveWindow(window, position.x, position.y, frame_size.cx, frame_size.cy, FALSE);
    }
    if (!frame) return TRUE;
    {
      std::lock_guard lock(gdi().mutex);
      gdi().frames[window] = std::move(*frame);
    }
    win::detail::tell_frame_changed(window);
    return TRUE;
  };
  if (win::on_gui_thread()) return apply();
  BOOL result = FALSE;
  if (!win::run_on_gui_thread([&] { result = apply(); })) return FALSE;
  return result;
}

namespace win {

std::uint32_t layered_frame::pixel(int x, int y) const {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p = pixels->data() + (std::size_t(y) * width + x) * 4;
  const std::uint32_t alpha = per_pixel_alpha ? p[3] : 255;
  auto scale = [this](std::uint32_t value) { return value * constant_alpha / 255; };
  return scale(alpha) << 24 | scale(p[2]) << 16 | scale(p[1]) << 8 | scale(p[0]);
}

std::optional<layered_frame> layered_frame_of(HWND window) {
  std::lock_guard lock(detail::gdi().mutex);
  auto it = detail::gdi().frames.find(window);
  if (it == detail::gdi().frames.end()) return std::nullopt;
  return it->second;
}

}  // namespace win

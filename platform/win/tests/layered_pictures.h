#pragma once
// Pictures for layered windows, painted the way a frame is: window DC, memory DC, bitmap.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win/windows.h"

namespace layered_pictures {

// Premultiplied BGRA: the left `opaque_width` columns `argb`, the rest fully transparent.
inline std::vector<std::uint8_t> picture(int width, int height, int opaque_width, std::uint32_t argb) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < opaque_width; ++x) {
      auto* p = &pixels[(std::size_t(y) * width + x) * 4];
      p[0] = argb & 0xFF;
      p[1] = (argb >> 8) & 0xFF;
      p[2] = (argb >> 16) & 0xFF;
      p[3] = argb >> 24;
    }
  }
  return pixels;
}

inline std::vector<std::uint8_t> filled(int width, int height, std::uint32_t argb) {
  return picture(width, height, width, argb);
}

// Shows `pixels` in the window at the window's size, with per-pixel alpha; only `dirty` when given.
inline BOOL paint(HWND window, const std::vector<std::uint8_t>& pixels, int width, int height, POINT source = {},
                  BYTE constant_alpha = 255, const RECT* dirty = nullptr) {
  HDC window_dc = GetDC(window);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, pixels.data());
  HGDIOBJ old = SelectObject(memory_dc, bitmap);
  RECT rect;
  GetWindowRect(window, &rect);
  SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, constant_alpha, AC_SRC_ALPHA};
  UPDATELAYEREDWINDOWINFO info;
  info.hdcDst = window_dc;
  info.psize = &size;
  info.hdcSrc = memory_dc;
  info.pptSrc = &source;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  info.prcDirty = dirty;
  const BOOL result = dirty ? UpdateLayeredWindowIndirect(window, &info)
                            : UpdateLayeredWindow(window, window_dc, nullptr, &size, memory_dc, &source, 0, &blend,
                                                  ULW_ALPHA);
  SelectObject(memory_dc, old);
  DeleteDC(memory_dc);
  ReleaseDC(window, window_dc);
  DeleteObject(bitmap);
  return result;
}

// A 32-bit top-down section of width x height and its pixels, selected into a memory DC.
struct dib_section {
  dib_section(int width, int height) : width(width) {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biBitCount = 32;
    void* pixels = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<std::uint32_t*>(pixels);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
  dib_section(const dib_section&) = delete;
  dib_section& operator=(const dib_section&) = delete;
  ~dib_section() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  void fill(RECT area, std::uint32_t argb) {
    for (int y = area.top; y < area.bottom; ++y) std::fill(bits + y * width + area.left, bits + y * width + area.right, argb);
  }
  // Shows the section in the window at its size; only `dirty` when given.
  BOOL show(HWND window, const RECT* dirty) {
    RECT rect;
    GetWindowRect(window, &rect);
    const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UPDATELAYEREDWINDOWINFO info;
    info.psize = &size;
    info.hdcSrc = dc;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    info.prcDirty = dirty;
    return UpdateLayeredWindowIndirect(window, &info);
  }

  int width;
  HBITMAP bitmap;
  std::uint32_t* bits;
  HDC dc;
};

}  // namespace layered_pictures

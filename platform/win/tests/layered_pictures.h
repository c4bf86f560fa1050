#pragma once
// Pictures for layered windows, painted the way a frame is: window DC, memory DC, bitmap.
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

// Shows `pixels` in the window at the window's size, with per-pixel alpha.
inline BOOL paint(HWND window, const std::vector<std::uint8_t>& pixels, int width, int height, POINT source = {},
                  BYTE constant_alpha = 255) {
  HDC window_dc = GetDC(window);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, pixels.data());
  HGDIOBJ old = SelectObject(memory_dc, bitmap);
  RECT rect;
  GetWindowRect(window, &rect);
  SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, constant_alpha, AC_SRC_ALPHA};
  const BOOL result =
      UpdateLayeredWindow(window, window_dc, nullptr, &size, memory_dc, &source, 0, &blend, ULW_ALPHA);
  SelectObject(memory_dc, old);
  DeleteDC(memory_dc);
  ReleaseDC(window, window_dc);
  DeleteObject(bitmap);
  return result;
}

}  // namespace layered_pictures

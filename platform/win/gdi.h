#pragma once
// Device contexts, 32-bit bitmaps and layered windows: what it takes to show a premultiplied
// BGRA picture with per-pixel alpha in a window (UpdateLayeredWindow). A window DC only names
// its window; a memory DC holds one selected bitmap. There is no drawing into DCs.
//
// A layered window keeps the last picture it was given (layered_frame_of); on the gtk backend
// it is painted with its alpha onto the desktop, which blends it only while a compositing
// manager (such as xcompmgr) runs; without one, transparent pixels show black.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/types.h"

// UpdateLayeredWindow.
constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_COLORKEY = 0x00000001;
constexpr DWORD ULW_ALPHA = 0x00000002;
constexpr DWORD ULW_OPAQUE = 0x00000004;

struct BLENDFUNCTION {
  BYTE BlendOp = AC_SRC_OVER;
  BYTE BlendFlags = 0;
  BYTE SourceConstantAlpha = 255;
  BYTE AlphaFormat = 0;
};

// System colours (a class's background brush is the colour's number + 1).
constexpr int COLOR_WINDOW = 5;

// The DC of a window's client area; null for a window that does not exist.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory DC (the argument is not used); it starts with a 1x1 stock bitmap selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A bitmap of 1 plane and 32 bits per pixel (BGRA rows of width * 4 bytes, top row first),
// copied from `bits` (zeroed when null). Null for other formats and sizes below 1.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// Selects a bitmap into a memory DC; returns the one it replaces, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails for a bitmap that is selected into a DC; stock objects stay.
BOOL DeleteObject(HGDIOBJ object);

// Shows the picture of `source_dc` from `source_point` (null: 0, 0) at `size` (null: the
// window's size) in a window with WS_EX_LAYERED, and moves it to `destination_point` and
// resizes it to `size` when given. ULW_ALPHA with AC_SRC_ALPHA uses each pixel's alpha
// (premultiplied) times the constant alpha; ULW_OPAQUE shows the pixels opaque. Without a source
// DC only the position and size change. FALSE for a window that is not layered, a source DC
// without a 32-bit bitmap, ULW_COLORKEY and ULW_ALPHA without a blend. Any thread: runs on the
// GUI thread.
BOOL UpdateLayeredWindow(HWND window, HDC destination_dc, POINT* destination_point, SIZE* size,
                         HDC source_dc, POINT* source_point, COLORREF color_key,
                         BLENDFUNCTION* blend, DWORD flags);

namespace win {

// The picture a layered window shows.
struct layered_frame {
  int width = 0;
  int height = 0;
  // Premultiplied BGRA rows of width * 4 bytes, top row first; shared, never changed.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  BYTE constant_alpha = 255;
  bool per_pixel_alpha = true;  // false: every pixel opaque

  // 0xAARRGGBB as shown (premultiplied), with the constant alpha applied; 0 outside.
  std::uint32_t pixel(int x, int y) const;
};

// The window's last picture; nothing before the first UpdateLayeredWindow or for a window that
// is gone.
std::optional<layered_frame> layered_frame_of(HWND window);

}  // namespace win

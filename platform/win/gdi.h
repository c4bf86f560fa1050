#pragma once
// Device contexts, 32-bit bitmaps, layered windows, regions and the little drawing windows do
// for their background.
//
// A layered window shows either a premultiplied BGRA picture with per-pixel alpha
// (UpdateLayeredWindow) or its own drawing with a constant alpha and a colour key
// (SetLayeredWindowAttributes), never both.
//
// A memory DC holds one selected bitmap. Drawing on a window DC (FillRect, Polygon) goes to the
// window's canvas, a picture of its client size that is shown under its children and hosted
// widget (window_canvas_of); the canvas keeps what was drawn until the window is destroyed.
//
// A window region (SetWindowRgn) is the part of the window that exists: it is drawn and takes
// the mouse only there; on the gtk backend it is the X window's shape.
//
// A layered window keeps the last picture it was given (layered_frame_of); on the gtk backend
// it is painted with its alpha onto the desktop, which blends it only while a compositing
// manager (such as xcompmgr) runs; without one, transparent pixels show black.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/region.h"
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

constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue) {
  return static_cast<COLORREF>(red) | static_cast<COLORREF>(green) << 8 | static_cast<COLORREF>(blue) << 16;
}
constexpr BYTE GetRValue(COLORREF colour) { return static_cast<BYTE>(colour & 0xFF); }
constexpr BYTE GetGValue(COLORREF colour) { return static_cast<BYTE>((colour >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF colour) { return static_cast<BYTE>((colour >> 16) & 0xFF); }

// SetLayeredWindowAttributes.
constexpr DWORD LWA_COLORKEY = 0x00000001;
constexpr DWORD LWA_ALPHA = 0x00000002;

// CreatePolygonRgn fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// Region kinds (SetWindowRgn returns non-zero on success instead).
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Pens and stock objects.
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

// The DC of a window's client area; null for a window that does not exist.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory DC (the argument is not used); it starts with a 1x1 stock bitmap selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A bitmap of 1 plane and 32 bits per pixel (BGRA rows of width * 4 bytes, top row first),
// copied from `bits` (zeroed when null). Null for other formats and sizes below 1.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// A bitmap whose pixels the caller writes directly: only 32 bits per pixel, BI_RGB,
// DIB_RGB_COLORS and top-down rows (a negative height), zeroed; `bits` gets the first row. The
// pixels stay at that address until the bitmap is deleted. The section handle and offset are not
// used. Null otherwise. A layered window shown a whole section at the section's size keeps no copy:
// the section's pixels are its picture (kept by the window after the section is deleted), and
// an update with the rectangles written has them drawn again.
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Selects a bitmap into a memory DC, or a pen or brush into any DC; returns the object of its
// kind it replaces (a DC starts with BLACK_PEN and WHITE_BRUSH), null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails for a bitmap, pen or brush that is selected into a DC and for a region a window owns
// (SetWindowRgn); stock objects stay.
BOOL DeleteObject(HGDIOBJ object);

// Regions. Right and bottom edges are exclusive. An empty or inverted rectangle gives an empty
// region.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// A rectangle whose corners are quarters of an ellipse of ellipse_width x ellipse_height
// (clamped to the rectangle's size).
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_width,
                        int ellipse_height);
// The pixels whose centres lie inside the polygon (ALTERNATE or WINDING); null for fewer than
// 3 points or another mode.
HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode);
// Makes `region` (window coordinates) the window's region, or removes it (null). On success the
// window owns the region: the caller must not use or delete it again; the region it replaces is
// deleted. 0 for a window that does not exist or a handle that is no free region. Any thread.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);

// Constant alpha (LWA_ALPHA) and colour key (LWA_COLORKEY: pixels of exactly that colour are
// fully transparent, the others opaque) of a window with WS_EX_LAYERED, applied to what the
// window and its children draw. FALSE for a window that is not layered. After it, the window
// no longer takes UpdateLayeredWindow pictures. Any thread.
BOOL SetLayeredWindowAttributes(HWND window, COLORREF color_key, BYTE alpha, DWORD flags);
// FALSE when the window has none set. Any argument may be null.
BOOL GetLayeredWindowAttributes(HWND window, COLORREF* color_key, BYTE* alpha, DWORD* flags);

// Drawing.
HBRUSH CreateSolidBrush(COLORREF colour);
// Only PS_SOLID and PS_NULL; widths below 1 draw 1 pixel wide.
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ GetStockObject(int object);
// Fills the rectangle (right and bottom exclusive) with the brush. 0 on failure.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Fills the polygon with the selected brush (ALTERNATE) and outlines it with the selected pen.
BOOL Polygon(HDC dc, const POINT* points, int count);

// Copies a rectangle of the bitmap selected into `source_dc` (SRCCOPY only). FALSE for a source
// without a bitmap or a destination without a drawing surface.
constexpr DWORD SRCCOPY = 0x00CC0020;
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source_dc, int source_x, int source_y, DWORD rop);
// Draws a rectangle of the bitmap selected into `source_dc` over the destination, scaled to the
// destination rectangle: with AC_SRC_ALPHA the source is premultiplied and its alpha counts, else
// it is opaque; SourceConstantAlpha applies on top. FALSE as for BitBlt.
BOOL AlphaBlend(HDC dc, int x, int y, int width, int height, HDC source_dc, int source_x, int source_y,
                int source_width, int source_height, BLENDFUNCTION blend);

// RedrawWindow: with RDW_INVALIDATE | RDW_ERASE the window's surface is cleared to transparent
// and it gets WM_ERASEBKGND, and with RDW_ALLCHILDREN so do its children. FALSE for a window
// that is not of this process (the desktop included: X11 has none to repaint).
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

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

// UpdateLayeredWindow with its arguments in a structure, and `prcDirty` (window coordinates;
// null: all of it): when the window keeps a picture of the size shown, only that rectangle of it
// is taken from the source, and the rest of the picture stays.
struct UPDATELAYEREDWINDOWINFO {
  DWORD cbSize = sizeof(UPDATELAYEREDWINDOWINFO);
  HDC hdcDst = nullptr;
  const POINT* pptDst = nullptr;
  const SIZE* psize = nullptr;
  HDC hdcSrc = nullptr;
  const POINT* pptSrc = nullptr;
  COLORREF crKey = 0;
  const BLENDFUNCTION* pblend = nullptr;
  DWORD dwFlags = 0;
  const RECT* prcDirty = nullptr;
};
BOOL UpdateLayeredWindowIndirect(HWND window, const UPDATELAYEREDWINDOWINFO* info);

namespace win {

// The picture a layered window shows.
struct layered_frame {
  int width = 0;
  int height = 0;
  // Premultiplied BGRA rows of width * 4 bytes, top row first; shared, never changed (except a
  // section's pixels shown as they are, see CreateDIBSection).
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  BYTE constant_alpha = 255;
  bool per_pixel_alpha = true;  // false: every pixel opaque

  // 0xAARRGGBB as shown (premultiplied), with the constant alpha applied; 0 outside.
  std::uint32_t pixel(int x, int y) const;
};

// The window's last picture; nothing before the first UpdateLayeredWindow or for a window that
// is gone. A window showing pictures of one size keeps writing into the same pixels whenever no
// reader holds them.
std::optional<layered_frame> layered_frame_of(HWND window);

// What a window DC drew, at the client area's size when it was last drawn on (constant alpha
// 255, per-pixel alpha: pixels never drawn are transparent); nothing before the first drawing.
std::optional<layered_frame> window_canvas_of(HWND window);

struct layered_attributes {
  COLORREF color_key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;  // LWA_COLORKEY, LWA_ALPHA
};
// Set by SetLayeredWindowAttributes; nothing before or for a window that is gone.
std::optional<layered_attributes> layered_attributes_of(HWND window);

// The rows of a window's region (region.h); nothing when it has none.
std::optional<region> window_region_of(HWND window);
// The rows of a region handle; nothing for a handle that is no region.
std::optional<region> region_of(HRGN handle);

}  // namespace win

/*
 * Gives each Windows handle kind its own pointer type to an incomplete struct, so an HWND cannot
 * be passed where an HICON is wanted. It also fixes the integer types to sizes that stay the same
 * on every platform, with WPARAM, LPARAM and LRESULT pointer-wide. Rectangles, points and sizes
 * start at zero, and the word helpers pack and unpack the 16-bit halves of message parameters.
 */
#pragma once
// Windows-shaped types of the window and message functions, beside the basic ones.
#include <cstdint>

#include "platform/win/win_types.h"

struct HWND__;
using HWND = HWND__*;  // opaque, pointer-sized; the value is a session-wide window number
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HRGN__;
using HRGN = HRGN__*;
using HGDIOBJ = void*;  // any GDI object (bitmaps, pens, brushes, regions)

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using PVOID = void*;
using LPWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
// The cast keeps the bit pattern, so E_FAIL and E_INVALIDARG are negative HRESULTs and a failure
// test is value < 0.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
using LPRECT = RECT*;

namespace win {
inline bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace win

struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
using COLORREF = DWORD;

constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
// Only the low 32 bits are filled: MAKELPARAM(3, 2) is 0x00020003, and LOWORD and HIWORD give back
// 3 and 2.
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// Signed coordinates packed in an lParam (mouse positions).
constexpr int GET_X_LPARAM(LPARAM value) { return static_cast<std::int16_t>(LOWORD(value)); }
// The int16 cast restores the sign: for lParam 0xFFFF0005, x is 5 and y is -1, where HIWORD alone
// would give 65535.
constexpr int GET_Y_LPARAM(LPARAM value) { return static_cast<std::int16_t>(HIWORD(value)); }

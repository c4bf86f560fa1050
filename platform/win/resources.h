#pragma once
// The executable's resources: a table the program fills at start-up with its icons (PNG
// pictures) and menus, read back through the Windows loaders by number (MAKEINTRESOURCEW).
// Icons are decoded and scaled with gdk-pixbuf; an icon handle holds its own RGBA picture.
// Thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

constexpr LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}

// The system's default icon size (LoadIconW).
#define SM_CXICON 11
#define SM_CYICON 12
constexpr int default_icon_size = 32;
constexpr int largest_icon_size = 256;

// WM_SETICON wParam: the window's small (title bar, 16 × 16) or big (task switcher) icon.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

// Icon `name` (a MAKEINTRESOURCEW number) of the table at the default size; null
// (ERROR_RESOURCE_NAME_NOT_FOUND) when there is none. The module is not read.
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
// The icon scaled down (or up) to cx × cy pixels; E_FAIL when there is no such icon or a size
// is outside 1 to largest_icon_size.
HRESULT LoadIconWithScaleDown(HINSTANCE module, PCWSTR name, int cx, int cy, HICON* icon);
// FALSE for a handle that is not a live icon.
BOOL DestroyIcon(HICON icon);

namespace win {

// Fills the table (start-up). A later entry of the same number replaces the earlier one. False
// when the bytes are not a picture gdk-pixbuf can read.
bool add_icon_resource(WORD id, std::vector<unsigned char> png);

struct menu_item {
  UINT command = 0;
  std::wstring text;
};
// A menu resource: one pop-up named `popup_text` holding `items` in order.
void add_menu_resource(WORD id, std::wstring popup_text, std::vector<menu_item> items);

// An icon's picture: width × height pixels, RGBA rows of 4 bytes a pixel, not premultiplied.
struct icon_picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<icon_picture> picture_of(HICON icon);

}  // namespace win

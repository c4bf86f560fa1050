#include "platform/win/resources.h"

#include <map>
#include <mutex>

#include "platform/win/detail/picture_decoder.h"
#include "platform/win/detail/resource_table.h"
#include "platform/win/core/last_error.h"

namespace win::detail {
namespace {

// Icon handles are numbers above every standard cursor number (cursor.h).
constexpr std::uintptr_t first_icon_handle = 0x10000;

struct resource_table {
  std::mutex mutex;
  std::map<WORD, std::vector<unsigned char>> icons;  // PNG
  std::map<WORD, menu_resource> menus;
  std::map<std::uintptr_t, icon_picture> live_icons;
  std::map<WORD, std::uintptr_t> shared_icons;  // LoadIconW's: one for each resource, kept to the end
  std::uintptr_t next_icon = first_icon_handle;
};

resource_table& table() {
  static resource_table instance;
  return instance;
}

// The table's number for `name`, or nothing when it is not a MAKEINTRESOURCEW number.
std::optional<WORD> resource_number(LPCWSTR name) {
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  if (value == 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<WORD>(value);
}

// A new icon of the resource `number` at the size; 0 when there is none. The table is locked.
std::uintptr_t decode_icon(resource_table& t, WORD number, int width, int height) {
  if (width < 1 || height < 1 || width > largest_icon_size || height > largest_icon_size) return 0;
  const auto it = t.icons.find(number);
  if (it == t.icons.end()) return 0;
  auto picture = decode_picture(it->second, width, height);
  if (!picture) return 0;
  const std::uintptr_t handle = t.next_icon++;
  t.live_icons.emplace(handle, std::move(*picture));
  return handle;
}

HICON load_icon(LPCWSTR name, int width, int height) {
  const auto number = resource_number(name);
  if (!number) return nullptr;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return reinterpret_cast<HICON>(decode_icon(t, *number, width, height));
}

// As Windows shares the icons LoadIconW gives: each call for a resource answers the same icon.
HICON load_shared_icon(LPCWSTR name) {
  const auto number = resource_number(name);
  if (!number) return nullptr;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (const auto it = t.shared_icons.find(*number); it != t.shared_icons.end())
    return reinterpret_cast<HICON>(it->second);
  const std::uintptr_t icon = decode_icon(t, *number, default_icon_size, default_icon_size);
  if (icon != 0) t.shared_icons.emplace(*number, icon);
  return reinterpret_cast<HICON>(icon);
}

}  // namespace

std::optional<menu_resource> find_menu_resource(LPCWSTR name) {
  const auto number = resource_number(name);
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = number ? t.menus.find(*number) : t.menus.end();
  if (it == t.menus.end()) return std::nullopt;
  return it->second;
}

}  // namespace win::detail

using namespace win::detail;

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  HICON icon = load_shared_icon(name);
  if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

HRESULT LoadIconWithScaleDown(HINSTANCE, PCWSTR name, int cx, int cy, HICON* icon) {
  if (!icon) return E_FAIL;
  *icon = load_icon(name, cx, cy);
  return *icon ? S_OK : E_FAIL;
}

BOOL DestroyIcon(HICON icon) {
  const auto handle = reinterpret_cast<std::uintptr_t>(icon);
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // A shared icon stays for its other holders.
  for (const auto& [number, shared] : t.shared_icons) {
    if (shared == handle) return TRUE;
  }
  return t.live_icons.erase(handle) ? TRUE : FALSE;
}

namespace win {

bool add_icon_resource(WORD id, std::vector<unsigned char> png) {
  if (!is_readable_picture(png)) return false;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.icons[id] = std::move(png);
  t.shared_icons.erase(id);  // LoadIconW gives the new picture from now on
  return true;
}

void add_menu_resource(WORD id, std::wstring popup_text, std::vector<menu_item> items) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.menus[id] = menu_resource{std::move(popup_text), std::move(items)};
}

std::optional<icon_picture> picture_of(HICON icon) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.live_icons.find(reinterpret_cast<std::uintptr_t>(icon));
  if (it == t.live_icons.end()) return std::nullopt;
  return it->second;
}

}  // namespace win

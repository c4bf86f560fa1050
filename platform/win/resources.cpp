#include "platform/win/resources.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win/detail/resource_table.h"
#include "platform/win/last_error.h"

namespace win::detail {
namespace {

struct pixbuf_unref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using pixbuf_ptr = std::unique_ptr<GdkPixbuf, pixbuf_unref>;

pixbuf_ptr decode_png(const std::vector<unsigned char>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  pixbuf_ptr result(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  g_object_unref(loader);
  return result;
}

icon_picture picture_at_size(GdkPixbuf* source, int width, int height) {
  pixbuf_ptr scaled(gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR));
  pixbuf_ptr rgba(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
  icon_picture picture{width, height, {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  for (int row = 0; row < height; ++row) {
    std::copy_n(pixels + static_cast<std::size_t>(row) * stride, width * 4,
                picture.rgba.begin() + static_cast<std::ptrdiff_t>(row) * width * 4);
  }
  return picture;
}

// Icon handles are numbers above every standard cursor number (cursor.h).
constexpr std::uintptr_t first_icon_handle = 0x10000;

struct resource_table {
  std::mutex mutex;
  std::map<WORD, std::shared_ptr<GdkPixbuf>> icons;
  std::map<WORD, menu_resource> menus;
  std::map<std::uintptr_t, icon_picture> live_icons;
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

HICON load_icon(LPCWSTR name, int width, int height) {
  const auto number = resource_number(name);
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = number ? t.icons.find(*number) : t.icons.end();
  if (it == t.icons.end()) return nullptr;
  const std::uintptr_t handle = t.next_icon++;
  t.live_icons.emplace(handle, picture_at_size(it->second.get(), width, height));
  return reinterpret_cast<HICON>(handle);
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
  HICON icon = load_icon(name, default_icon_size, default_icon_size);
  if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

HRESULT LoadIconWithScaleDown(HINSTANCE, PCWSTR name, int cx, int cy, HICON* icon) {
  if (!icon) return E_FAIL;
  *icon = cx > 0 && cy > 0 ? load_icon(name, cx, cy) : nullptr;
  return *icon ? S_OK : E_FAIL;
}

BOOL DestroyIcon(HICON icon) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.live_icons.erase(reinterpret_cast<std::uintptr_t>(icon)) ? TRUE : FALSE;
}

namespace win {

bool add_icon_resource(WORD id, std::vector<unsigned char> png) {
  pixbuf_ptr pixbuf = decode_png(png);
  if (!pixbuf) return false;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.icons[id] = std::shared_ptr<GdkPixbuf>(pixbuf.release(), pixbuf_unref{});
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

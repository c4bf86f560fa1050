#pragma once
// The resource table's menus, as the menu functions read them.
#include <optional>
#include <string>
#include <vector>

#include "platform/win/resources.h"

namespace win::detail {

struct menu_resource {
  std::wstring popup_text;
  std::vector<menu_item> items;
};

// The menu `name` (a MAKEINTRESOURCEW number); nothing when the table has none.
std::optional<menu_resource> find_menu_resource(LPCWSTR name);

}  // namespace win::detail

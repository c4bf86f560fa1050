#pragma once
// The café's services that can be pinned to the desktop: their keys, display names and
// numbers, and the desktop entries that start this program with "command <key>".
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zorvik {

class service_shortcut_t {
 public:
  // The icon file of an icon resource number; empty: no icon.
  using icon_file_t = std::function<std::wstring(int resource)>;

  explicit service_shortcut_t(icon_file_t icon_file = {});

  // Service key -> display name (the shortcut's file name and description).
  std::map<std::wstring, std::wstring> display_names;
  // Service key -> service number (minus the icon resource number).
  std::map<std::wstring, int> service_numbers;

  // The key whose display name is exactly `display_name`; empty when none.
  std::wstring key_for_display_name(const std::wstring& display_name) const;
  // The number of `key`; 0 when absent.
  int number_for_key(const std::wstring& key) const;
  // The last key in key order whose number is `number`; empty when none.
  std::wstring key_for_number(int number) const;

  // Writes "<folder>/<display name>.desktop" starting this program with "command <key>".
  // False for an empty folder, an unknown display name or a failed save.
  bool create_shortcut(const std::wstring& display_name, const std::wstring& folder) const;

 private:
  icon_file_t icon_file_;
};

// Removes the desktop shortcuts of the given services that start this program; shortcuts of
// the same name that start another program stay. Failures are ignored.
void delete_service_shortcuts(const std::vector<std::wstring>& display_names);

}  // namespace zorvik

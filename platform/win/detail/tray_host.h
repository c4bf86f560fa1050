#pragma once
// Shows the tray icons: XEmbed tray items (gtk backend) or nothing (headless). The backend
// reports clicks through win::tray_icon_clicked and a new tray manager through
// win::tray_manager_started. GUI thread only.
#include <string>

#include "platform/win/types.h"

namespace win::detail {

struct tray_key {
  HWND window = nullptr;
  UINT id = 0;
  auto operator<=>(const tray_key&) const = default;
};

class tray_host {
 public:
  virtual ~tray_host() = default;
  // Adds or updates the item; a null icon shows no picture.
  virtual void show(const tray_key& key, HICON icon, const std::wstring& tip) = 0;
  virtual void remove(const tray_key& key) = 0;
  virtual bool embedded(const tray_key& key) = 0;
  virtual unsigned long x_window(const tray_key& key) = 0;
};

// Null: the headless host.
void set_tray_host(tray_host* host);

}  // namespace win::detail

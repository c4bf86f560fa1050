// Tray icons as XEmbed tray items.
#include "platform/win/detail/tray_host.h"
#include "platform/win/gtk/gtk_backends.h"

namespace win::detail {
namespace {

class gtk_tray final : public tray_host {
 public:
  void show(const tray_key&, HICON, const std::wstring&) override {}
  void remove(const tray_key&) override {}
  bool embedded(const tray_key&) override { return false; }
  unsigned long x_window(const tray_key&) override { return 0; }
};

}  // namespace

tray_host& gtk_tray_host() {
  static gtk_tray host;
  return host;
}

}  // namespace win::detail

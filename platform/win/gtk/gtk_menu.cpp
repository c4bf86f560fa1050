// Pop-up menus as GtkMenus run in a nested main loop.
#include "platform/win/detail/menu_runner.h"
#include "platform/win/gtk/gtk_backends.h"

namespace win::detail {
namespace {

class gtk_menus final : public menu_runner {
 public:
  UINT run(const std::vector<menu_item>&, POINT, HWND) override { return 0; }
};

}  // namespace

menu_runner& gtk_menu_runner() {
  static gtk_menus runner;
  return runner;
}

}  // namespace win::detail

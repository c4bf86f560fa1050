#pragma once
// Runs a pop-up menu: a GtkMenu in a nested main loop (gtk backend) or the tests' chooser
// (headless). GUI thread only.
#include <vector>

#include "platform/win/resources.h"
#include "platform/win/types.h"

namespace win::detail {

class menu_runner {
 public:
  virtual ~menu_runner() = default;
  // The chosen command, 0 when the menu was dismissed.
  virtual UINT run(const std::vector<menu_item>& items, POINT at, HWND owner) = 0;
};

// Null: the headless runner.
void set_menu_runner(menu_runner* runner);

}  // namespace win::detail

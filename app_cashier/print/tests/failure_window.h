#pragma once
// A stand-in main window for printing tests: it records the printer failure messages it gets.
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace print_test {

struct failure_notice {
  std::string name;
  int type = 0;
  std::string addon;
  bool operator==(const failure_notice&) const = default;
};

// Opens the window (GUI thread); each WM_PRINTER_FAILURE it gets is appended to `notices`,
// which must outlive it. Null when it could not be made.
HWND open_failure_window(std::vector<failure_notice>& notices);
// Destroys the window and forgets its class.
void close_failure_window(HWND window);

}  // namespace print_test

#pragma once
// The printer failure message the print manager sends to the main window.
#include <cstdint>
#include <string>

#include "platform/win/types.h"

// wParam: address of the printer name (NUL-terminated UTF-8); lParam: address of a
// printer_failure_t. Both valid until the send returns.
constexpr UINT WM_PRINTER_FAILURE = 2029;

// What a printer reports with WM_PRINTER_FAILURE: type 1, the printer cannot be used; type 2,
// it works offline.
struct printer_failure_t {
  std::int32_t type;
  std::string addon;
};

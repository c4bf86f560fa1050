#pragma once
// The printer failure message the print manager sends to the main window, and the notice a
// printer queue gives when its printer cannot take a task.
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

// Why a printer cannot take a task; sent as message types 2 and 1.
enum class printer_failure_kind : std::int32_t { offline = 2, unreachable = 3 };

// Logs and sends WM_PRINTER_FAILURE to the main window through the process-wide print manager
// (invoice_manager.cpp).
void notify_printer_failure(const std::wstring& printer, printer_failure_kind kind, const std::string& addon);

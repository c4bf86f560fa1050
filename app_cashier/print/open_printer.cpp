/*
 * Wraps a spooler printer handle: it is opened by name, closed on destruction, and read for its
 * level-2 record by a size query then a filled buffer.
 */
#include "app_cashier/print/open_printer.h"

namespace zorvik {

open_printer::open_printer(const std::wstring& name) {
  // OpenPrinterW takes a non-const name, hence the copy.
  std::wstring copy = name;
  if (!print::OpenPrinterW(copy.data(), &handle_, nullptr)) handle_ = nullptr;
}

open_printer::~open_printer() {
  if (handle_) print::ClosePrinter(handle_);
}

std::vector<BYTE> open_printer::record() const {
  if (!handle_) return {};
  DWORD needed = 0;
  print::GetPrinterW(handle_, 2, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!print::GetPrinterW(handle_, 2, buffer.data(), needed, &needed)) return {};
  return buffer;
}

}  // namespace zorvik

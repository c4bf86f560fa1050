#pragma once
// A printer of the spooler opened by name and its level-2 record.
#include <string>
#include <vector>

#include "platform/print/spooler.h"

namespace zorvik {

// An open printer, closed when it goes.
class open_printer {
 public:
  explicit open_printer(const std::wstring& name);
  ~open_printer();
  open_printer(const open_printer&) = delete;
  open_printer& operator=(const open_printer&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // The printer's level-2 record (size query, then a zeroed buffer); empty when the printer is
  // not open or either query fails.
  std::vector<BYTE> record() const;
  // The record's PRINTER_INFO_2W, read from `record`.
  static const print::PRINTER_INFO_2W& info_of(const std::vector<BYTE>& record) {
    return *reinterpret_cast<const print::PRINTER_INFO_2W*>(record.data());
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace zorvik

// Helpers of the printing tests: enumeration and job checks through the Windows-shaped calls,
// a test picture and one-page documents.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/print_dc.h"
#include "platform/win/core/codepage.h"

namespace spooler_contract {

// What came out of a job: its first page and the part of its first picture on that page.
struct printed_job {
  int pages = 0;
  int page_width = 0;  // dots
  int page_height = 0;
  print::grey_image visible;
  std::string title;
  std::optional<std::string> media;  // the job's media option
};

struct printer_row {
  std::wstring name;
  DWORD attributes = 0;
  print::DEVMODEW paper;
};

inline std::optional<std::vector<printer_row>> enumerate() {
  DWORD needed = 0;
  DWORD returned = 0;
  if (print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned))
    return std::vector<printer_row>{};
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::vector<BYTE> buffer(needed);
  if (!print::EnumPrintersW(print::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned))
    return std::nullopt;
  std::vector<printer_row> rows;
  const auto* records = reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    rows.push_back({records[i].pPrinterName, records[i].Attributes, *records[i].pDevMode});
  return rows;
}

inline std::optional<printer_row> find_row(const std::vector<printer_row>& rows, const std::wstring& name) {
  for (const printer_row& row : rows)
    if (row.name == name) return row;
  return std::nullopt;
}

inline std::wstring wide(const std::string& utf8) {
  return win::multibyte_to_wide(win::code_page::utf8, utf8).value_or(L"");
}

// The queue's attributes through an open handle; nullopt when it does not open.
inline std::optional<DWORD> attributes_of(const std::string& queue) {
  std::wstring name = wide(queue);
  HANDLE printer = nullptr;
  if (!print::OpenPrinterW(name.data(), &printer, nullptr)) return std::nullopt;
  DWORD needed = 0;
  print::GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  const bool read = needed > 0 && print::GetPrinterW(printer, 2, buffer.data(), needed, &needed);
  print::ClosePrinter(printer);
  if (!read) return std::nullopt;
  return reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data())->Attributes;
}

// Whether the job is still in the spooler, as the job watch asks.
inline bool job_in_spooler(const std::string& queue, int job_id) {
  std::wstring name = wide(queue);
  HANDLE printer = nullptr;
  if (!print::OpenPrinterW(name.data(), &printer, nullptr)) return false;
  DWORD needed = 0;
  print::GetJobW(printer, static_cast<DWORD>(job_id), 2, nullptr, 0, &needed);
  print::ClosePrinter(printer);
  return needed != 0;
}

// A picture with a black bar at rows 10-29, columns 50-149, and a black diagonal from the
// top-left corner.
inline print::grey_image test_picture(int width, int height) {
  print::grey_image picture;
  picture.create(width, height);
  for (int i = 0; i < std::min(width, height); ++i) picture.row(i)[i] = 0;
  for (int y = 10; y < std::min(30, height); ++y)
    for (int x = 50; x < std::min(150, width); ++x) picture.row(y)[x] = 0;
  return picture;
}

// A DC of `queue` with its job created and a page open with `picture` at (0, 0); the DC is
// null, or the job SP_ERROR, when a step failed.
struct open_document {
  print::HDC dc = nullptr;
  int job = print::SP_ERROR;
};

inline open_document open_page_with(const std::string& queue, const print::grey_image& picture) {
  const std::wstring name = wide(queue);
  open_document opened{print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr)};
  if (opened.dc == nullptr) return opened;
  print::DOCINFOW info;
  info.lpszDocName = L"invoice_0";
  const int job = print::StartDocW(opened.dc, &info);
  if (job > 0 && print::StartPage(opened.dc) > 0 && print::BitBlt(opened.dc, 0, 0, picture, print::SRCCOPY))
    opened.job = job;
  return opened;
}

// One document of one page with `picture` at (x, y); the paper changed by `paper` (tenths of a
// millimetre, 0 for unchanged). The job id, or print::SP_ERROR.
struct print_request {
  std::string queue;
  const print::grey_image* picture = nullptr;
  int x = 0;
  int y = 0;
  LONG paper_width = 0;
  LONG paper_length = 0;
  std::wstring title = L"invoice_0";
};

inline int print_one_page(const print_request& request) {
  const std::wstring name = wide(request.queue);
  print::HDC dc = print::CreateDCW(L"winspool", name.c_str(), nullptr, nullptr);
  if (dc == nullptr) return print::SP_ERROR;
  if (request.paper_width > 0 || request.paper_length > 0) {
    print::DEVMODEW mode;
    mode.dmFields = print::DM_PAPERWIDTH | print::DM_PAPERLENGTH;
    mode.dmPaperWidth = request.paper_width;
    mode.dmPaperLength = request.paper_length;
    print::ResetDCW(dc, &mode);
  }
  print::DOCINFOW info;
  info.lpszDocName = request.title.c_str();
  const int job = print::StartDocW(dc, &info);
  const bool drawn = job > 0 && print::StartPage(dc) > 0 &&
                     print::BitBlt(dc, request.x, request.y, *request.picture, print::SRCCOPY) &&
                     print::EndPage(dc) > 0 && print::EndDoc(dc) > 0;
  print::DeleteDC(dc);
  return drawn ? job : print::SP_ERROR;
}

// The part of `picture` from (x, y) of that size.
inline print::grey_image crop(const print::grey_image& picture, int x, int y, int width, int height) {
  print::grey_image part;
  part.create(width, height);
  for (int row = 0; row < height; ++row) std::copy_n(picture.row(y + row) + x, width, part.row(row));
  return part;
}

inline bool same_pixels(const print::grey_image& a, const print::grey_image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
  return true;
}

}  // namespace spooler_contract

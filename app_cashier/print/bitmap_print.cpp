// Bitmap printing: the rendered view of a task as one page of one job on the queue's printer.
#include "app_cashier/print/bitmap_print.h"

#include <fmt/format.h>

#include <string>

#include "app_cashier/print/receipt_printer.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/print/print_dc.h"
#include "platform/print/spooler.h"

namespace zorvik {
namespace bitmap_print {

print::grey_image threshold(const std::uint8_t* bgra, int width, int height) {
  print::grey_image image;
  if (!image.create(width, height)) return image;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x, source += 4) {
      const int mean = (source[0] + source[1] + source[2]) / 3;
      row[x] = mean > 204 ? 255 : 0;
    }
  }
  std::uint8_t* bottom = image.row(height - 1);
  std::fill(bottom, bottom + width, 255);
  return image;
}

std::uint32_t receipt_paper_length(int image_height, int dpi) {
  const float dots_per_inch = static_cast<float>(dpi > 0 ? dpi : fallback_dpi);
  return static_cast<std::uint32_t>(static_cast<float>(image_height) / dots_per_inch * 25.4f * 10.0f + 10.0f);
}

POINT label_offset(int paper_width, int paper_length, int image_width, int image_height) {
  return {(paper_width / 10 * 8 - image_width + 20) >> 1, (paper_length / 10 * 8 - image_height + 20) >> 1};
}

}  // namespace bitmap_print

namespace {

using level_t = logger::level_t;

// Changes the DC's paper to the printer's own settings with `fields` added and the given sizes
// (tenths of a millimetre; 0 keeps the printer's); nothing when the printer cannot be read.
void change_paper(print::HDC dc, const std::wstring& printer_name, DWORD fields, short paper_size,
                  std::uint32_t width, std::uint32_t length) {
  std::wstring name = printer_name;
  HANDLE printer = nullptr;
  if (!print::OpenPrinterW(name.data(), &printer, nullptr)) return;
  DWORD needed = 0;
  print::GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed != 0 && print::GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    const auto* info = reinterpret_cast<const print::PRINTER_INFO_2W*>(buffer.data());
    print::DEVMODEW mode = info->pDevMode ? *info->pDevMode : print::DEVMODEW{};
    mode.dmFields |= fields;
    mode.dmPaperSize = paper_size;
    if (width != 0) mode.dmPaperWidth = static_cast<LONG>(width);
    mode.dmPaperLength = static_cast<LONG>(length);
    print::ResetDCW(dc, &mode);
  }
  print::ClosePrinter(printer);
}

}  // namespace

print::grey_image receipt_printer::working_image() {
  print::grey_image image;
  if (!bitmap || bitmap_width <= 0 || bitmap_height <= 0) return image;
  image = bitmap_print::threshold(bitmap->data(), bitmap_width, bitmap_height);
  if (image.empty()) return image;
  log(level_t::info, fmt::format("post actual data[{}] to dc begin.", current_task_id.load()));
  if (debug_image) {
    const std::wstring folder = invoice::queue_folder_name(printer_name);
    const std::wstring file = invoice::task_folder_path(folder) + L"/" +
                              invoice::task_file_name(folder, current_task_id, L".png");
    image.save_png(std::filesystem::path(wstring_to_utf8(file)));
  }
  return image;
}

void receipt_printer::print_receipt_bitmap() {
  const print::grey_image image = working_image();
  if (image.empty()) return;
  print_image(
      image,
      [&](print::HDC dc) {
        if (image.height() <= print::GetDeviceCaps(dc, print::PHYSICALHEIGHT)) return;
        const std::uint32_t length =
            bitmap_print::receipt_paper_length(image.height(), print::GetDeviceCaps(dc, print::LOGPIXELSX));
        change_paper(dc, printer_name, print::DM_ORIENTATION | print::DM_PAPERLENGTH | print::DM_PAPERWIDTH | print::DM_DEFAULTSOURCE,
                     /*paper_size=*/0, /*width=*/0, length);
      },
      0, 0);
}

void receipt_printer::print_label_bitmap(int paper_width, int paper_length) {
  const print::grey_image image = working_image();
  if (image.empty()) return;
  const POINT at = bitmap_print::label_offset(paper_width, paper_length, image.width(), image.height());
  print_image(
      image,
      [&](print::HDC dc) {
        change_paper(dc, printer_name,
                     print::DM_ORIENTATION | print::DM_PAPERSIZE | print::DM_PAPERLENGTH | print::DM_PAPERWIDTH | print::DM_DEFAULTSOURCE, 0,
                     static_cast<std::uint32_t>(paper_width), static_cast<std::uint32_t>(paper_length));
      },
      at.x, at.y);
}

// One document of one page; any failure after the job was created cancels it and keeps
// last_job_id.
void receipt_printer::print_image(const print::grey_image& image, const std::function<void(print::HDC)>& set_paper,
                                  int x, int y) {
  const print::HDC dc = print::CreateDCW(L"winspool", printer_name.c_str(), nullptr, nullptr);
  if (!dc) {
    log(level_t::error, fmt::format("create dc failed, error={}.", GetLastError()));
    return;
  }
  print::SaveDC(dc);
  set_paper(dc);
  const std::wstring document_name = L"invoice_" + std::to_wstring(static_cast<std::uint32_t>(last_job_id.load()));
  print::DOCINFOW info;
  info.cbSize = 20;
  info.lpszDocName = document_name.c_str();
  const int job_id = print::StartDocW(dc, &info);
  bool printed = false;
  if (job_id >= 0) {
    printed = print::StartPage(dc) > 0 && print::BitBlt(dc, x, y, image, print::SRCCOPY) && print::EndPage(dc) > 0;
    if (!printed) print::AbortDoc(dc);
    printed = printed && print::EndDoc(dc) > 0;
  }
  print::RestoreDC(dc, -1);
  print::DeleteDC(dc);
  if (!printed) {
    log(level_t::error, fmt::format("post actual data[{}] to dc failed: {}.", current_task_id.load(),
                                    print::last_error_text()));
    return;
  }
  last_job_id = job_id;
  log(level_t::info, fmt::format("post actual data[{}] to dc finish.", current_task_id.load()));
}

}  // namespace zorvik

#pragma once
// One print task and where its files go: a page file to render and print on a printer.
#include <cstdint>
#include <string>

struct invoice_task {
  std::int32_t id = 0;
  std::int32_t is_label = 0;
  // Receipt: the view size in pixels. Label: the paper size in tenths of a millimetre.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string addon;
  std::wstring printer_name;
  std::wstring page_path;
};

namespace invoice {

// The queue folder name: the printer name without "/".
std::wstring queue_folder_name(const std::wstring& printer);
// "<folder>_<id, at least six digits>" followed by `extension` (".html", ".png").
std::wstring task_file_name(const std::wstring& folder, std::int32_t id, const std::wstring& extension);
// "<executable's folder>/invoice/<folder>".
std::wstring task_folder_path(const std::wstring& folder);

}  // namespace invoice

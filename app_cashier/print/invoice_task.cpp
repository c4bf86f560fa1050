/*
 * Derives a task's folder and file names from its printer name and id, under the application's
 * invoice directory.
 */
#include "app_cashier/print/invoice_task.h"

#include <fmt/format.h>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"

namespace invoice {

std::wstring queue_folder_name(const std::wstring& printer) {
  std::wstring folder;
  for (wchar_t c : printer) {
    if (c != L'/') folder += c;
  }
  return folder;
}

std::wstring task_file_name(const std::wstring& folder, std::int32_t id, const std::wstring& extension) {
  // Folder P with id 42 gives P_000042.html; ids past 999999 simply grow wider.
  return folder + L"_" + utf8_to_wstring(fmt::format("{:06d}", id)) + extension;
}

std::wstring task_folder_path(const std::wstring& folder) {
  return sys_util::get_app_dir() + L"invoice/" + folder;
}

}  // namespace invoice

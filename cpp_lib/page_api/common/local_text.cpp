// The page's local text file "config/local.data", written and read whole.
#include <fstream>
#include <iterator>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "cpp_lib/page_api/common/page_handlers.h"
#include "platform/win/atomic_file.h"

namespace zorvik::page_handlers {

namespace {

// The same relative path as in local_files.cpp, concatenated to the program folder.
std::string local_text_file() { return wstring_to_utf8(sys_util::get_app_dir() + L"config/local.data"); }

}  // namespace

std::string write_to_local(const std::string& text) {
  // The write's result is not checked: the page gets "" whether or not the file was replaced.
  win::replace_file_atomically(local_text_file(), text);
  return {};
}

std::string read_from_local() {
  // A missing file gives the empty string.
  std::ifstream file(local_text_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace zorvik::page_handlers

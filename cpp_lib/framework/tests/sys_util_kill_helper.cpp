// Ends every other process that bears this program's file name; exits 0 when one was ended.
#include <filesystem>

#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"

int main() {
  const auto own_name = utf8_to_wstring(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  return sys_util::kill_process_by_name(own_name) ? 0 : 1;
}

// With no argument: ends every other process that bears this program's file name; exits 0 when
// one was ended. "copies": ends this account's other processes of this program's file; exits
// with their number. "sleep": waits until killed.
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "cpp_lib/framework/sys_util_process.h"
#include "cpp_lib/framework/text_convert.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep") {
    for (;;) pause();
  }
  if (mode == "copies") return static_cast<int>(sys_util::end_own_processes_running(L"/proc/self/exe"));
  const auto own_name = utf8_to_wstring(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  return sys_util::kill_process_by_name(own_name) ? 0 : 1;
}

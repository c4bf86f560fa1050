// Helper process for the window tests: window_helper SESSION_DIR COMMAND [ARG...]
//   register NAME...   prints the registered message number of each NAME, one a line
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/codepage.h"
#include "platform/win/windows.h"

namespace {

std::wstring wide(const char* text) {
  return win::multibyte_to_wide(win::code_page::utf8, text).value_or(L"");
}

int register_names(int count, char** names) {
  for (int i = 0; i < count; ++i) {
    std::printf("%u\n", RegisterWindowMessageW(wide(names[i]).c_str()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  win::set_session_directory(argv[1]);
  const std::string command = argv[2];
  if (command == "register") return register_names(argc - 3, argv + 3);
  return 2;
}

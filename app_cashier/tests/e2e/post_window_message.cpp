// A helper process that posts a window message to the console's main window, found by the
// handle the console published in the first four bytes of the mapping "app_cashier".
// Usage: post_window_message MESSAGE [WPARAM [LPARAM]]; MESSAGE is a number or the name of a
// registered message. Exit status: 0 posted, 1 no window published, 2 the post was refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/core/handles.h"
#include "platform/win/messages.h"
#include "platform/win/core/named_objects.h"

namespace {

HWND published_main_window() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier");
  if (!mapping) return nullptr;
  std::uint32_t value = 0;
  if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
    std::memcpy(&value, view, sizeof value);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

UINT message_id(const std::string& text) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0') return static_cast<UINT>(number);
  return RegisterWindowMessageW(std::wstring(text.begin(), text.end()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const HWND window = published_main_window();
  if (!window) return 1;
  const WPARAM wparam = argc > 2 ? static_cast<WPARAM>(std::strtoll(argv[2], nullptr, 10)) : 0;
  const LPARAM lparam = argc > 3 ? static_cast<LPARAM>(std::strtoll(argv[3], nullptr, 10)) : 0;
  return PostMessageW(window, message_id(argv[1]), wparam, lparam) ? 0 : 2;
}

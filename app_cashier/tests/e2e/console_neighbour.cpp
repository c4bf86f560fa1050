// Another program on the console's desktop, for the end-to-end tests:
//   hold-clipboard TEXT          puts TEXT on the clipboard, prints "ready" and keeps it there
//                                until stdin closes
//   send MESSAGE WPARAM LPARAM   sends the message to the console's main window (the handle the
//                                console publishes in the mapping "app_cashier") and prints the
//                                answer; exit 2 when no console window is published
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/clipboard.h"
#include "platform/win/gui_thread.h"
#include "platform/win/handles.h"
#include "platform/win/messages.h"
#include "platform/win/named_objects.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void wait_for_stdin_to_close() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

int hold_clipboard(const char* text) {
  if (!win::init_gui_thread(win::gui_backend::gtk) || !OpenClipboard(nullptr)) return 1;
  EmptyClipboard();
  const std::size_t size = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), text, size);
  GlobalUnlock(block);
  const bool set = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  if (!set) return 1;
  say("ready");
  wait_for_stdin_to_close();
  win::shutdown_gui_thread();
  return 0;
}

HWND console_window() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"app_cashier");
  if (!mapping) return nullptr;
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  std::uint32_t handle = 0;
  if (view) {
    std::memcpy(&handle, view, sizeof handle);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

int send(const char* message, const char* wparam, const char* lparam) {
  HWND window = console_window();
  if (!window) return 2;
  const LRESULT answer = SendMessageW(window, static_cast<UINT>(std::stoul(message)), std::stoull(wparam),
                                      static_cast<LPARAM>(std::stoll(lparam)));
  say(std::to_string(answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold-clipboard" && argc == 3) return hold_clipboard(argv[2]);
  if (command == "send" && argc == 5) return send(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: console_neighbour hold-clipboard TEXT | send MESSAGE WPARAM LPARAM\n");
  return 64;
}

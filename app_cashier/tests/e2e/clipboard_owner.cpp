// Another program on the console's desktop that copies a text: clipboard_owner TEXT puts TEXT on
// the clipboard, prints "ready" and keeps it there until its stdin closes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/win/clipboard.h"
#include "platform/win/gui_thread.h"

namespace {

void wait_for_stdin_to_close() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

bool copy_to_clipboard(const char* text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const std::size_t size = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), text, size);
  GlobalUnlock(block);
  const bool copied = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipboard_owner TEXT\n");
    return 64;
  }
  if (!win::init_gui_thread(win::gui_backend::gtk) || !copy_to_clipboard(argv[1])) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  wait_for_stdin_to_close();
  win::shutdown_gui_thread();
  return 0;
}

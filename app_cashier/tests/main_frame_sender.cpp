// Sends a message to a window of another process, as an unrelated program of the session could:
// main_frame_sender SESSION_DIR WINDOW MESSAGE [TIMES]. wParam and lParam are addresses that mean
// nothing in the receiver. Prints "result <answer>" of the last send.
#include <cstdio>
#include <string>

#include "platform/win/messages.h"
#include "platform/win/core/session.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  win::set_session_directory(argv[1]);
  const auto window = reinterpret_cast<HWND>(std::stoull(argv[2]));
  const auto message = static_cast<UINT>(std::stoul(argv[3]));
  const unsigned long times = argc == 5 ? std::stoul(argv[4]) : 1;
  LRESULT result = 0;
  for (unsigned long sent = 0; sent < times; ++sent) result = SendMessageW(window, message, 0x10, 0x20);
  std::printf("result %ld\n", static_cast<long>(result));
  return 0;
}

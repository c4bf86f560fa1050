// A program whose main window is told of the session's end, as the programs' main does: the
// signals are caught first. Prints "ready", then "endsession <wParam>" when WM_ENDSESSION
// arrives, and "ended" when its message loop ends. Its quit then withdraws the window, prints
// "quitting" and goes on until its input closes; it prints "quit done" and ends with status 0.
#include <cstdio>

#include "platform/win/windows.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

LRESULT main_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ENDSESSION) {
    std::printf("endsession %lu\n", static_cast<unsigned long>(wparam));
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
  win::catch_session_end();
  if (!win::init_gui_thread(win::gui_backend::headless)) return 2;
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = main_window;
  window_class.lpszClassName = L"SessionEndHelper";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, L"SessionEndHelper", L"", WS_POPUP, 0, 0, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
  win::post_session_end_to(window);
  say("ready");
  const int status = win::run_message_loop();
  say("ended");
  win::post_session_end_to(nullptr);
  say("quitting");
  while (std::getchar() != EOF) {
  }
  say("quit done");
  return status;
}

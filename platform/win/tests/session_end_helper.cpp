// A program whose main window is told of the session's end. Prints "ready", then
// "endsession <wParam>" when WM_ENDSESSION arrives, and "ended" when its message loop ends.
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
  return status;
}

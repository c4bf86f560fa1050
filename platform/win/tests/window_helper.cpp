// Helper process for the window tests: window_helper SESSION_DIR COMMAND [ARG...]
//   register NAME...    prints the registered message number of each NAME, one a line
//   serve CLASS TITLE   creates a top-level window, prints "ready <handle>", then one line per
//                       message it receives (see report_message) until its stdin closes
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "platform/win/core/codepage.h"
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

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// WM_USER: answers wParam * 3. WM_USER + 1 (posted): reported. WM_USER + 2: sends WM_USER
// with wParam 7 back to the window whose handle is lParam and reports the answer.
// WM_USER + 3 (sent or posted): reports whether it came from another process, and which.
// WM_COPYDATA: reports dwData and the bytes, answers 1. WM_SHOWWINDOW: reports wParam.
LRESULT report_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_USER: return static_cast<LRESULT>(wparam * 3);
    case WM_USER + 1: say("posted " + std::to_string(wparam)); return 0;
    case WM_USER + 2: {
      const LRESULT answer = SendMessageW(reinterpret_cast<HWND>(lparam), WM_USER, 7, 0);
      say("answer " + std::to_string(answer));
      return answer;
    }
    case WM_USER + 3:
      say(win::message_from_other_process() ? "from process " + std::to_string(win::message_sender_process())
                                            : "from this process");
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      const std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
      std::string shown;
      for (char c : bytes) shown += c ? std::string(1, c) : std::string("\\0");
      say("copydata " + std::to_string(data->dwData) + " " + std::to_string(data->cbData) + " " +
          shown);
      return 1;
    }
    case WM_SHOWWINDOW: say("shown " + std::to_string(wparam)); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

int serve(const char* class_name, const char* title) {
  if (!win::init_gui_thread(win::gui_backend::headless)) return 3;
  WNDCLASSEXW window_class;
  window_class.lpfnWndProc = report_message;
  const std::wstring wide_class = wide(class_name);
  window_class.lpszClassName = wide_class.c_str();
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, wide_class.c_str(), wide(title).c_str(), WS_POPUP, 0, 0, 10,
                                10, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 4;
  std::thread stdin_watch([window] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  say("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
  const int code = win::run_message_loop();
  stdin_watch.join();
  win::shutdown_gui_thread();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  win::set_session_directory(argv[1]);
  const std::string command = argv[2];
  if (command == "register") return register_names(argc - 3, argv + 3);
  if (command == "serve" && argc == 5) return serve(argv[3], argv[4]);
  return 2;
}

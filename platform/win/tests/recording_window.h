#pragma once
// A hidden top-level window that records every message it receives, for the shell tests.
#include <vector>

#include "platform/win/windows.h"

namespace shell_test {

struct received_message {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const received_message&) const = default;
};

class recording_windows {
 public:
  recording_windows() {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"ShellTest";
    RegisterClassExW(&window_class);
  }
  ~recording_windows() { UnregisterClassW(L"ShellTest", nullptr); }

  // Records into `received` the messages numbered `first` and above (and WM_ENDSESSION, which
  // is lower than every message the tests watch otherwise).
  HWND create(std::vector<received_message>& received, UINT first = WM_USER, HWND parent = nullptr,
              DWORD style = WS_POPUP) {
    HWND window = CreateWindowExW(0, L"ShellTest", L"", style, 0, 0, 10, 10, parent, nullptr,
                                  nullptr, nullptr);
    win::subclass_window(window, [&received, first](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message >= first || message == WM_ENDSESSION) received.push_back({message, wparam, lparam});
      return DefWindowProcW(w, message, wparam, lparam);
    });
    return window;
  }
};

}  // namespace shell_test

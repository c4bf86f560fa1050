#pragma once
// Hidden top-level windows that record the messages they receive, for the tests of windows.
#include <functional>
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
  static constexpr LPCWSTR class_name = L"RecordingTest";

  recording_windows() {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
  }
  ~recording_windows() { UnregisterClassW(class_name, nullptr); }

  // A window that shows every message to `observe` before the default processing.
  HWND create_observed(std::function<void(UINT, WPARAM, LPARAM)> observe, HWND parent = nullptr,
                       DWORD style = WS_POPUP) {
    HWND window = CreateWindowExW(0, class_name, L"", style, 0, 0, 10, 10, parent, nullptr,
                                  nullptr, nullptr);
    win::subclass_window(window, [observe](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      observe(message, wparam, lparam);
      return DefWindowProcW(w, message, wparam, lparam);
    });
    return window;
  }

  // Records into `received` the messages numbered `first` and above (and WM_ENDSESSION, which
  // is lower than every message the tests watch otherwise).
  HWND create(std::vector<received_message>& received, UINT first = WM_USER, HWND parent = nullptr,
              DWORD style = WS_POPUP) {
    return create_observed(
        [&received, first](UINT message, WPARAM wparam, LPARAM lparam) {
          if (message >= first || message == WM_ENDSESSION) received.push_back({message, wparam, lparam});
        },
        parent, style);
  }
};

}  // namespace shell_test

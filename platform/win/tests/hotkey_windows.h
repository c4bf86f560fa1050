#pragma once
// Windows that record the WM_HOTKEY messages they receive, for the hotkey tests.
#include <vector>

#include "platform/win/windows.h"

namespace hotkey_test {

struct hotkey_message {
  WPARAM id;
  WORD modifiers;
  WORD virtual_key;
  bool operator==(const hotkey_message&) const = default;
};

class hotkey_windows {
 public:
  hotkey_windows() {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"HotkeysTest";
    RegisterClassExW(&window_class);
  }
  ~hotkey_windows() { UnregisterClassW(L"HotkeysTest", nullptr); }

  // A hidden top-level window that files its WM_HOTKEY messages in `received`.
  HWND create(std::vector<hotkey_message>& received) {
    HWND window = CreateWindowExW(0, L"HotkeysTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    win::subclass_window(window, [&received](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_HOTKEY) received.push_back({wparam, LOWORD(lparam), HIWORD(lparam)});
      return DefWindowProcW(w, message, wparam, lparam);
    });
    return window;
  }
};

}  // namespace hotkey_test

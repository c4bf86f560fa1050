#pragma once
// Windows that record the WM_HOTKEY messages they receive, for the hotkey tests.
#include <vector>

#include "platform/win/tests/recording_window.h"

namespace hotkey_test {

struct hotkey_message {
  WPARAM id;
  WORD modifiers;
  WORD virtual_key;
  bool operator==(const hotkey_message&) const = default;
};

class hotkey_windows {
 public:
  // A hidden top-level window that files its WM_HOTKEY messages in `received`.
  HWND create(std::vector<hotkey_message>& received) {
    return windows_.create_observed([&received](UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_HOTKEY) received.push_back({wparam, LOWORD(lparam), HIWORD(lparam)});
    });
  }

 private:
  shell_test::recording_windows windows_;
};

}  // namespace hotkey_test

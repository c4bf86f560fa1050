#pragma once
// Message boxes with an OK button. On the gtk backend a modal dialog (the caption as its title)
// that Return or a click on OK dismisses; called from another thread it runs on the GUI thread
// and the caller waits. Before any GUI thread exists the box opens the display itself (the GUI
// thread may start later on the same thread); without a display it writes the caption and the
// text to standard error. The headless backend records the box and answers IDOK at once.
// A quit ends a box as cancelled (IDCANCEL): PostQuitMessage on the GUI thread's queue, or
// before the GUI thread runs a quit signal (win::catch_session_end).
#include <string>
#include <vector>

#include "platform/win/types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace win {

struct message_box_record {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};
// The boxes the headless backend answered since the GUI thread started, oldest first.
std::vector<message_box_record> recorded_message_boxes();

// Tests of what runs before the GUI thread: message boxes are recorded as on the headless
// backend until a GUI thread starts or shuts down.
void record_message_boxes();

}  // namespace win

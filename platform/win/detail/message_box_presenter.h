#pragma once
// Shows a message box: a GTK dialog (gtk backend), a record (headless), or, while no GUI
// thread runs, a dialog on a display opened for it or standard error.
#include <string>

#include "platform/win/types.h"

namespace win::detail {

class message_box_presenter {
 public:
  virtual ~message_box_presenter() = default;
  // The button pressed (IDOK).
  virtual int show(HWND owner, const std::wstring& text, const std::wstring& caption,
                   UINT type) = 0;
};

// The headless recorder, emptied.
message_box_presenter& headless_message_box_presenter();
// Null: the presenter of a process without a GUI thread.
void set_message_box_presenter(message_box_presenter* presenter);

}  // namespace win::detail

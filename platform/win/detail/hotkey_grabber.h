#pragma once
// Takes a hotkey's combination from the rest of the desktop: X key grabs on the root window
// (gtk backend) or nothing (headless). A grabbed combination pressed anywhere comes back
// through win::press_hotkey. GUI thread only.
#include "platform/win/types.h"

namespace win::detail {

class hotkey_grabber {
 public:
  virtual ~hotkey_grabber() = default;
  // ERROR_SUCCESS; ERROR_INVALID_PARAMETER when the key is not on the keyboard;
  // ERROR_HOTKEY_ALREADY_REGISTERED when another program holds the combination. A failure
  // grabs nothing. `modifiers` are MOD_* bits.
  virtual DWORD grab(UINT modifiers, UINT virtual_key) = 0;
  virtual void release(UINT modifiers, UINT virtual_key) = 0;
};

// Null: the headless grabber, which grabs nothing and refuses nothing.
void set_hotkey_grabber(hotkey_grabber* grabber);

}  // namespace win::detail

#pragma once
// The shell's taskbar list, as far as it removes a window's taskbar button: DeleteTab marks the
// window's top-level window as kept off the taskbar and the pager (gtk backend: the window
// manager hints, applied whenever the window is shown).
#include "platform/win/types.h"

class ITaskbarList {
 public:
  virtual HRESULT HrInit() = 0;
  virtual HRESULT DeleteTab(HWND window) = 0;  // E_FAIL when the window does not exist
  virtual ULONG Release() = 0;

 protected:
  virtual ~ITaskbarList() = default;
};

namespace win {

// A new taskbar list object (reference count 1; Release deletes it).
ITaskbarList* create_taskbar_list();

// Whether DeleteTab was called for the window.
bool taskbar_tab_deleted(HWND window);

}  // namespace win

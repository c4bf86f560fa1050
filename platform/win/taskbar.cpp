/*
 * A taskbar list object whose DeleteTab marks a window through the presenter, and a query that
 * reads that mark back from the window's state.
 */
#include "platform/win/taskbar.h"

#include <atomic>

#include "platform/win/detail/window_presenter.h"

namespace win {
namespace {

class taskbar_list final : public ITaskbarList {
 public:
  HRESULT HrInit() override { return S_OK; }
  HRESULT DeleteTab(HWND window) override {
    return detail::remove_taskbar_tab(window) ? S_OK : E_FAIL;
  }
  ULONG Release() override {
    // The atomic decrement lets exactly one Release see 0 and delete the object.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace

ITaskbarList* create_taskbar_list() { return new taskbar_list; }

bool taskbar_tab_deleted(HWND window) {
  const auto state = detail::state_of(window);
  return state && state->off_taskbar;
}

}  // namespace win

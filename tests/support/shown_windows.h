#pragma once
// Records the windows the window table asks the window system to show while it is installed,
// as the presenter of the headless backend (which has none). The GUI thread's test thread only.
#include <algorithm>
#include <vector>

#include "platform/win/detail/window_presenter.h"
#include "platform/win/window.h"

namespace test_support {

class shown_windows final : public win::detail::window_presenter {
 public:
  shown_windows() { win::detail::set_window_presenter(this); }
  ~shown_windows() override { win::detail::set_window_presenter(nullptr); }
  shown_windows(const shown_windows&) = delete;
  shown_windows& operator=(const shown_windows&) = delete;

  bool ever_shown(HWND window) const { return std::find(shown_.begin(), shown_.end(), window) != shown_.end(); }

  void visibility_changed(HWND window) override {
    const auto state = win::detail::state_of(window);
    if (state && (state->style & WS_VISIBLE)) shown_.push_back(window);
  }
  void geometry_changed(HWND) override {}
  void text_changed(HWND) override {}
  void z_order_changed(HWND) override {}
  void style_changed(HWND) override {}
  void parent_changed(HWND) override {}
  void activated(HWND) override {}
  void destroyed(HWND) override {}
  void layered_frame_changed(HWND, const RECT&) override {}
  void cursor_changed(HWND) override {}
  void icon_changed(HWND) override {}
  void region_changed(HWND) override {}
  void layered_attributes_changed(HWND) override {}
  void canvas_changed(HWND) override {}
  void capture_changed(HWND) override {}

 private:
  std::vector<HWND> shown_;  // GUI thread
};

}  // namespace test_support

// Drawing target of a desktop-layer page: hands every frame of its own browser to a callback.
#pragma once

#include <functional>
#include <mutex>

#include "cpp_lib/framework/cef/render_handler_delegate.h"

namespace zorvik::cef {

class shadow_window : public render_handler_delegate {
 public:
  using paint_callback_t = std::function<void(const void* buffer, int width, int height)>;

  explicit shadow_window(paint_callback_t paint_callback) : paint_callback_(std::move(paint_callback)) {}

  // Frames of other browsers, and frames before the browser is attached, are dropped.
  void OnPaint(CefRefPtr<CefBrowser> other, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
               const void* buffer, int width, int height) override;

  // Replaces the callback and returns the one it had. Once it returns, no frame reaches the old
  // one any more; an empty one drops every frame (the dialog it pointed at is going).
  paint_callback_t set_paint_callback(paint_callback_t paint_callback);

 private:
  std::mutex paint_mutex_;  // held while a frame is handed over
  paint_callback_t paint_callback_;
};

}  // namespace zorvik::cef

// Drawing target of a desktop-layer page: hands every frame of its own browser to a callback.
#pragma once

#include <functional>

#include "cpp_lib/framework/cef/render_handler_delegate.h"

namespace zorvik::cef {

class shadow_window : public render_handler_delegate {
 public:
  using paint_callback_t = std::function<void(const void* buffer, int width, int height)>;

  explicit shadow_window(paint_callback_t paint_callback) : paint_callback(std::move(paint_callback)) {}

  // Frames of other browsers, and frames before the browser is attached, are dropped.
  void OnPaint(CefRefPtr<CefBrowser> other, cef_paint_element_type_t type, const std::vector<CefRect>& dirty,
               const void* buffer, int width, int height) override;

  paint_callback_t paint_callback;

};

}  // namespace zorvik::cef

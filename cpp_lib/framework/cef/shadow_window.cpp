/*
 * Hands each frame of the delegate's own browser to the current callback while holding
 * paint_mutex_. set_paint_callback takes the same mutex, so it waits for any frame being handed
 * over before it returns the old callback.
 */
#include "cpp_lib/framework/cef/shadow_window.h"

namespace zorvik::cef {

void shadow_window::OnPaint(CefRefPtr<CefBrowser> other, cef_paint_element_type_t, const std::vector<CefRect>&,
                            const void* buffer, int width, int height) {
  if (!browser || !is_own(other)) return;
  std::lock_guard lock(paint_mutex_);
  if (paint_callback_) paint_callback_(buffer, width, height);
}

shadow_window::paint_callback_t shadow_window::set_paint_callback(paint_callback_t paint_callback) {
  std::lock_guard lock(paint_mutex_);
  std::swap(paint_callback_, paint_callback);
  return paint_callback;
}

}  // namespace zorvik::cef

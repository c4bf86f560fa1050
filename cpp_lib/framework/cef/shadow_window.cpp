#include "cpp_lib/framework/cef/shadow_window.h"

namespace zorvik::cef {

void shadow_window::OnPaint(CefRefPtr<CefBrowser> other, cef_paint_element_type_t, const std::vector<CefRect>&,
                            const void* buffer, int width, int height) {
  if (browser && is_own(other) && paint_callback) paint_callback(buffer, width, height);
}

}  // namespace zorvik::cef

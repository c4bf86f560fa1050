/*
 * Decides how large a windowless view may be and where a page window may go. clip_page_window
 * refuses a non-positive size, then fits the asked rectangle within the union of all monitors that
 * screens_rect builds. It logs a warning whenever it refused the size or changed what the page
 * asked for.
 */
#include "cpp_lib/framework/cef/page_bounds.h"

#include <algorithm>
#include <vector>

#include "cpp_lib/framework/masked.h"
#include "platform/win/fit_rect.h"
#include "platform/win/monitors.h"

namespace zorvik::cef {

// The side tests come first, so the product is formed only for sides of at most 32767. Example:
// 32767 * 1024 = 33,553,408 fits under 2^25 = 33,554,432, while 32767 * 1025 = 33,586,175 does
// not.
bool windowless_view_fits(std::int64_t width, std::int64_t height) {
  return width <= windowless_view_side_limit && height <= windowless_view_side_limit &&
         width * height <= windowless_view_pixel_limit;
}

RECT screens_rect() {
  const std::vector<win::monitor_record> monitors = win::current_monitors();
  if (monitors.empty()) return RECT{0, 0, 8192, 4096};
  // Starting from the first monitor needs no sentinel value. For example, monitors 0,0,1920,1080
  // and -1280,0,0,1024 give -1280,0,1920,1080.
  RECT all = monitors.front().monitor;
  for (const win::monitor_record& each : monitors) {
    all.left = std::min(all.left, each.monitor.left);
    all.top = std::min(all.top, each.monitor.top);
    all.right = std::max(all.right, each.monitor.right);
    all.bottom = std::max(all.bottom, each.monitor.bottom);
  }
  return all;
}

std::optional<RECT> clip_page_window(const asked_rect_t& asked, const std::string& page,
                                     const logger::log_callback_t& log) {
  const std::int64_t width = asked.right - asked.left;
  const std::int64_t height = asked.bottom - asked.top;
  if (width <= 0 || height <= 0) {
    if (log) {
      logger::log_format(log, logger::level_t::warning,
                         "page %s asked for %d*%d at %d,%d: refused, a window needs a positive width and height",
                         logger::clipped(page), width, height, asked.left, asked.top);
    }
    return std::nullopt;
  }
  const RECT screens = screens_rect();
  const RECT placed = win::fit_within(asked.left, asked.top, width, height, screens);
  // All four edges are compared, so a pure move and a pure shrink each count as a change and are
  // logged.
  const bool changed = placed.left != asked.left || placed.top != asked.top || placed.right != asked.right ||
                       placed.bottom != asked.bottom;
  if (changed && log) {
    logger::log_format(log, logger::level_t::warning,
                       "page %s asked for %d*%d at %d,%d: given %d*%d at %d,%d, within the screens' %d*%d at %d,%d",
                       logger::clipped(page), width, height, asked.left, asked.top, placed.right - placed.left,
                       placed.bottom - placed.top, placed.left, placed.top, screens.right - screens.left,
                       screens.bottom - screens.top, screens.left, screens.top);
  }
  return placed;
}

}  // namespace zorvik::cef

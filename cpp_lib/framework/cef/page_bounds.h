#pragma once
// How large a page's view may be, and where a page window may go: the one place every size and
// place a page gives passes through.
#include <cstdint>
#include <optional>
#include <string>

#include "cpp_lib/framework/logger.h"
#include "platform/win/types.h"

namespace zorvik::cef {

// A windowless view with no window on the screen (the print renderer's) is refused beyond these:
// each side at most 32767 pixels, as the engine paints, and at most 2^25 pixels (128 MiB a frame).
constexpr std::int64_t windowless_view_side_limit = 32767;
constexpr std::int64_t windowless_view_pixel_limit = std::int64_t{1} << 25;
bool windowless_view_fits(std::int64_t width, std::int64_t height);

// What the screens show: the smallest rectangle holding every monitor. With no monitor known,
// 8192 x 4096 (the pixel limit of windowless views) from the origin.
RECT screens_rect();

// The edges of a window a page asks for, formed in 64 bits from the page's 32-bit numbers so that
// no sum or difference of them wraps.
struct asked_rect_t {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;

  static asked_rect_t of(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }
};

// Where a page window goes when its page asks for `asked` (screen coordinates): nowhere when its
// width or height is not positive; else no wider or higher than the screens together, and moved
// the least so that it lies on them. A warning line naming `page` (clipped as page-given text is)
// says when the size was refused or the page asked for more or elsewhere.
std::optional<RECT> clip_page_window(const asked_rect_t& asked, const std::string& page,
                                     const logger::log_callback_t& log);

}  // namespace zorvik::cef

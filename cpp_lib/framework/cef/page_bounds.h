#pragma once
// How large a page's view may be, and where a page window may go: the one place every size and
// place a page gives passes through.
#include <cstdint>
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

// Where a page window goes when its page asks for `asked` (screen coordinates): no wider or
// higher than the screens together, and moved the least so that it lies on them. A rectangle
// without area is returned as it is (callers refuse it). When the page asked for more or
// elsewhere, a warning line naming `page` says so.
RECT clip_page_window(const RECT& asked, const std::string& page, const logger::log_callback_t& log);

}  // namespace zorvik::cef

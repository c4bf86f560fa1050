#pragma once
// The arithmetic of printing a rendered view: black and white, paper length, label placement.
#include <cstdint>

#include "platform/print/grey_image.h"
#include "platform/win/types.h"

namespace zorvik::bitmap_print {

// Dots per inch taken when the printer reports none.
constexpr int fallback_dpi = 203;

// The view (BGRA, rows top to bottom) as 0/255 grey: white where (blue + green + red) / 3 is
// above 204, and the whole bottom row white (it holds the page's marker). Empty when the
// picture cannot be made.
print::grey_image threshold(const std::uint8_t* bgra, int width, int height);

// The paper length in tenths of a millimetre for a receipt `image_height` dots long: its length
// at `dpi` (fallback_dpi when not above 0) plus 1 mm, in single precision, truncated.
std::uint32_t receipt_paper_length(int image_height, int dpi);

// Where a label's image goes: centred on paper of 8 dots per millimetre (sizes in tenths of a
// millimetre), then moved 10 dots right and 10 dots down.
POINT label_offset(int paper_width, int paper_length, int image_width, int image_height);

}  // namespace zorvik::bitmap_print

#pragma once
// A print document as a PDF made with cairo: one PDF page per page, sized dots × 72 / dpi
// points, each picture drawn at 72 / dpi scale with the nearest filter, so that one picture
// pixel is one dot and the picture is embedded unchanged.
#include <optional>
#include <string>
#include <vector>

#include "platform/print/detail/printed_page.h"

namespace print::detail {

// The PDF bytes; nullopt when cairo fails.
std::optional<std::string> pdf_document(const std::vector<printed_page>& pages);

}  // namespace print::detail

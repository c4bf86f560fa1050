#pragma once
// Reads the pictures of the resource table (gdk-pixbuf). Any thread; needs no display.
#include <optional>
#include <vector>

#include "platform/win/resources.h"

namespace win::detail {

// Whether the bytes are a picture that can be read.
bool is_readable_picture(const std::vector<unsigned char>& bytes);

// The picture scaled to width × height; nothing when it cannot be read or scaled.
std::optional<icon_picture> decode_picture(const std::vector<unsigned char>& bytes, int width,
                                           int height);

}  // namespace win::detail

// Text as the engine takes it.
#pragma once

#include <string>
#include <string_view>

// `text` as UTF-8: every byte that does not belong to a valid UTF-8 character, NUL included,
// becomes U+FFFD.
std::string make_valid_utf8(std::string_view text);

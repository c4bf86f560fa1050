#pragma once
// Window handle numbers: unique in the whole session (so a handle read by another process
// names one window), below 2^32 (stored in 4-byte shared blocks), never reused while alive.
#include <cstdint>

namespace win::detail {

std::uint32_t allocate_window_number();

}  // namespace win::detail

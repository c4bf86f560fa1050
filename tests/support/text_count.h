#pragma once
// Counting what a program wrote.
#include <cstddef>
#include <string_view>

namespace test_support {

// How many times `part` occurs in `text` (overlapping occurrences too).
inline std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}

} // namespace test_support

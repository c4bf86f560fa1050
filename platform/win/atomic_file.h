#pragma once
// Whole-file replacement that never leaves a half-written file behind.
#include <string>

namespace win {

// Writes `bytes` to "<path>.tmp", flushes it to disk and renames it over `path` (UTF-8). The
// new file keeps the old one's permission bits (0644 for a new file). On failure the old file
// stays as it was and the temporary file is removed.
bool replace_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace win

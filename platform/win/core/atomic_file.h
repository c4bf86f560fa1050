#pragma once
// Whole-file replacement that never leaves a half-written file behind.
#include <optional>
#include <string>

namespace win {

// Writes `bytes` to a new temporary file beside `path` (created exclusively under an
// unpredictable name, so never through a planted link), flushes it to disk and renames it over
// `path` (UTF-8). The new file gets the permission bits `mode`, by default the old regular
// file's when this user owns it (0600 for a new file or another user's). On failure the old file stays as it was and the temporary file
// is removed.
bool replace_file_atomically(const std::string& path, const std::string& bytes,
                             std::optional<unsigned> mode = std::nullopt);

}  // namespace win

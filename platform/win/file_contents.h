#pragma once
// Whole-file reads and atomic whole-file replacement (UTF-8 paths).
#include <optional>
#include <string>

namespace win {

// Writes `bytes` to "<path>.tmp", flushes it to disk and renames it over `path`. 0 on success,
// else the system's error number; on failure the old file stays and the temporary one goes.
int replace_file_contents(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file_contents(const std::string& path);

}  // namespace win

#pragma once
// Whole-file reads and atomic whole-file replacement (UTF-8 paths).
#include <optional>
#include <string>

namespace zorvik {

// Writes `bytes` to "<path>.tmp", flushes it to disk and renames it over `path`; on failure
// the old file stays and the temporary file is removed.
bool replace_file_contents(const std::string& path, const std::string& bytes);

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file_contents(const std::string& path);

}  // namespace zorvik

#pragma once
// Folders and files the programs make for themselves are this user's alone: folders 0700,
// files 0600. What exists already keeps its mode.
#include <filesystem>

namespace win {

// Creates `folder` and the missing folders above it, each made with mode 0700. True when
// `folder` is a folder afterwards.
bool create_private_directories(const std::filesystem::path& folder);

// Creates the file `path` with mode 0600 when it does not exist, never through a symbolic
// link. True when it is a regular file afterwards.
bool create_private_file(const std::filesystem::path& path);

}  // namespace win

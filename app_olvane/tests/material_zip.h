#pragma once
// Zip archives of advertising materials, built for tests with minizip.
#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace material_zip {

using entries_t = std::vector<std::pair<std::string, std::string>>;

// The bytes of a zip archive holding `entries` (a name ending in "/" is a folder), dated
// 1 January 2024 at noon; `scratch` is the file it is built in.
inline std::string make_zip(const std::filesystem::path& scratch, const entries_t& entries) {
  zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 0, 2024};
    zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace material_zip

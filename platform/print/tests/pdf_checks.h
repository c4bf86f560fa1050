// Reading a printed PDF back: its first page's size and its first embedded picture, through
// poppler's pdfinfo and pdfimages.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/print/grey_image.h"

namespace spooler_contract {

inline std::string command_output(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

// The size of a PDF's first page in dots at 203 dpi; nullopt when pdfinfo cannot tell.
inline std::optional<std::pair<int, int>> page_dots(const std::filesystem::path& pdf) {
  const std::string info = command_output("pdfinfo '" + pdf.string() + "'");
  double width = 0;
  double height = 0;
  const auto at = info.find("Page size:");
  if (at == std::string::npos || std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height) != 2)
    return std::nullopt;
  return std::pair{static_cast<int>(std::lround(width * 203 / 72)), static_cast<int>(std::lround(height * 203 / 72))};
}

// The first picture embedded in a PDF, extracted into `scratch` (a folder) and read back.
inline print::grey_image first_image(const std::filesystem::path& pdf, const std::filesystem::path& scratch) {
  const std::filesystem::path prefix = scratch / "extracted";
  command_output("pdfimages -png -f 1 -l 1 '" + pdf.string() + "' '" + prefix.string() + "'");
  print::grey_image image = print::grey_image::load_png(prefix.string() + "-000.png");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch, ignored))
    if (entry.path().filename().string().rfind("extracted-", 0) == 0) std::filesystem::remove(entry.path(), ignored);
  return image;
}

}  // namespace spooler_contract

// Reading a printed PDF back: its first page's size and its first embedded picture, through
// poppler's pdfinfo and pdfimages.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/print/grey_image.h"

namespace spooler_contract {

inline std::string command_output(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

struct pdf_pages {
  int count = 0;
  int width = 0;  // the first page's, in dots at 203 dpi
  int height = 0;
};

// nullopt when pdfinfo cannot tell.
inline std::optional<pdf_pages> page_facts(const std::filesystem::path& pdf) {
  const std::string info = command_output("pdfinfo '" + pdf.string() + "'");
  pdf_pages facts;
  double width = 0;
  double height = 0;
  const auto pages_at = info.find("Pages:");
  const auto size_at = info.find("Page size:");
  if (pages_at == std::string::npos || size_at == std::string::npos ||
      std::sscanf(info.c_str() + pages_at, "Pages: %d", &facts.count) != 1 ||
      std::sscanf(info.c_str() + size_at, "Page size: %lf x %lf", &width, &height) != 2)
    return std::nullopt;
  facts.width = static_cast<int>(std::lround(width * 203 / 72));
  facts.height = static_cast<int>(std::lround(height * 203 / 72));
  return facts;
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

#pragma once
// An 8-bit grey picture (pixel value v is the grey (v, v, v)), rows top to bottom without
// padding: what a print job's page is drawn from.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace print {

class grey_image {
 public:
  // Sides above this are refused (a page of that many dots is already 10 m long at 300 dpi).
  static constexpr int max_side = 32767;

  // A white picture of that size; false (and an empty picture) for a side below 1 or above
  // max_side, or when memory is short.
  bool create(int width, int height);
  bool empty() const { return pixels_.empty(); }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
  const std::uint8_t* row(int y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  std::uint8_t pixel(int x, int y) const { return row(y)[x]; }

  // Writes the picture as a PNG file (RGB, r = g = b) of mode 0600 (an existing file is
  // replaced and made 0600); false when it cannot be written.
  bool save_png(const std::filesystem::path& file) const;
  // The picture of a PNG file, as grey ((r + g + b) / 3); empty when it cannot be read.
  static grey_image load_png(const std::filesystem::path& file);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace print

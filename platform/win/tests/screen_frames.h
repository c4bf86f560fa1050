#pragma once
// Frames of a part of the screen, read as fast as the X server gives them, for what shows only
// for a moment (a window that is drawn late while it grows). The frames are looked at as they
// come, on a thread of their own, and not kept.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/e2e/x_desktop.h"

namespace e2e_support {

struct screen_frame {
  screen_rect area;                  // where on the screen
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
  std::chrono::steady_clock::time_point taken;
  // The pixel at (x, y) of the screen, inside `area`.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y - area.y) * area.width + (x - area.x)]; }
  // Writes the frame as a binary PPM picture.
  bool write_ppm(const std::filesystem::path& file) const;
};

class screen_recorder {
 public:
  // Starts reading `area` of the screen of DISPLAY; `look` sees each frame on the recorder's thread.
  screen_recorder(screen_rect area, std::function<void(const screen_frame&)> look);
  ~screen_recorder();
  screen_recorder(const screen_recorder&) = delete;
  screen_recorder& operator=(const screen_recorder&) = delete;
  // Stops reading; how many frames were read.
  int stop();

 private:
  void record(screen_rect area);
  std::function<void(const screen_frame&)> look_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

}  // namespace e2e_support

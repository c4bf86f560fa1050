/*
 * Captures a rectangle of the X root window again and again on a thread of its own, with its own
 * display connection, and turns each capture into 0xRRGGBB pixels handed to the callback. The
 * recorder reuses a single frame buffer, so the callback must copy any pixels it wants to keep.
 * Calling stop sets a flag, joins the thread and returns the frame count; the destructor calls
 * stop too.
 */
#include "platform/win/tests/screen_frames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

namespace e2e_support {

bool screen_frame::write_ppm(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  // PPM header: the P6 magic, width and height, then 255 as the largest channel value.
  out << "P6\n" << area.width << " " << area.height << "\n255\n";
  for (const std::uint32_t pixel : pixels) {
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
  // The stream's state reports a failure to open or to write.
  return static_cast<bool>(out);
}

screen_recorder::screen_recorder(screen_rect area, std::function<void(const screen_frame&)> look)
    : look_(std::move(look)), thread_([this, area] { record(area); }) {}

screen_recorder::~screen_recorder() { stop(); }

int screen_recorder::stop() {
  stopping_ = true;
  // The joinable check makes a second stop, such as the destructor's, return the count without
  // joining again.
  if (thread_.joinable()) thread_.join();
  return frames_;
}

void screen_recorder::record(screen_rect area) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // Allocated once and overwritten for every capture.
  screen_frame frame{area, std::vector<std::uint32_t>(static_cast<std::size_t>(area.width) * area.height), {}};
  while (!stopping_) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) break;
    frame.taken = std::chrono::steady_clock::now();
    for (int y = 0; y < area.height; ++y) {
      // Rows are addressed by bytes_per_line, since a row can be padded past width × 4 bytes.
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t pixel = image->bits_per_pixel == 32 ? row[x] : XGetPixel(image, x, y);
        // Masking drops the top byte, leaving 0xRRGGBB.
        frame.pixels[static_cast<std::size_t>(y) * area.width + x] = pixel & 0xFFFFFF;
      }
    }
    XDestroyImage(image);
    ++frames_;
    look_(frame);
  }
  XCloseDisplay(display);
}

}  // namespace e2e_support

// The off-screen page renderer of a printer queue: one windowless browser that loads a print
// task's page file at a given view size and hands over the first full view whose bottom-right
// pixel shows the page's marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/cef/cef_base.h"

namespace zorvik {

class psqr_t {
 public:
  // A delivered view: width x height pixels of 32 bits (blue, green, red, alpha in byte order),
  // rows from top to bottom without padding; valid only during the call: copy what is needed.
  using success_callback_t = std::function<void(int32_t task_id, const uint32_t* pixels, int width, int height)>;
  using error_callback_t = std::function<void(int32_t task_id, int error_code)>;

  psqr_t();
  ~psqr_t();
  psqr_t(const psqr_t&) = delete;
  psqr_t& operator=(const psqr_t&) = delete;

  // Stores the callbacks and requests the windowless browser (asynchronously); true when the
  // engine took the request, which counts one more print browser.
  bool init(success_callback_t on_success, error_callback_t on_error);
  // The browser exists.
  bool created() const;
  // Renders the page file at width x height, tagged with task_id: every callback of this render
  // carries task_id, and a render ends in at most one callback. False (nothing done) while the
  // browser does not exist. Callable from any thread: the work is posted to the GUI thread and
  // never waited for. A view the engine cannot paint is reported as an error at once.
  bool load(int32_t task_id, const std::filesystem::path& page_file, int width, int height);
  // Closes the browser on the GUI thread; later loads are refused.
  void close();

  class impl;

 private:
  CefRefPtr<impl> impl_;
};

// The largest views the engine paints: at most 32767 pixels each side and 2^25 pixels in all.
inline constexpr int max_view_side = 32767;
inline constexpr int64_t max_view_pixels = int64_t{1} << 25;
bool view_within_engine_limit(int width, int height);

}  // namespace zorvik

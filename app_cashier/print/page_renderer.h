#pragma once
// What a printer queue needs of its off-screen renderer: one windowless browser that renders a
// page file at a view size and hands back the painted view, or an error.
#include <cstdint>
#include <functional>
#include <string>

namespace zorvik {

class page_renderer_t {
 public:
  // The painted view (BGRA, rows top to bottom, width × height × 4 bytes), valid during the
  // call; `render_id` is the id the render was asked with.
  using delivered_t = std::function<void(std::int32_t render_id, const std::uint8_t* pixels, int width, int height)>;
  using failed_t = std::function<void(std::int32_t render_id, int error_code)>;

  virtual ~page_renderer_t() = default;

  // Requests the browser; false when the engine refuses it. The callbacks run on the GUI
  // thread.
  virtual bool init(delivered_t on_delivered, failed_t on_failed) = 0;
  // The browser exists.
  virtual bool created() const = 0;
  // Asks for the page file at `page_path` at the view size; never waits for the GUI thread.
  // False when the browser does not exist yet.
  virtual bool load(std::int32_t render_id, const std::wstring& page_path, int width, int height) = 0;
  // Closes the browser; call on the GUI thread.
  virtual void close() = 0;
};

}  // namespace zorvik

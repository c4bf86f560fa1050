// The off-screen page renderer of a printer queue: one windowless browser that loads a print
// task's page file at a given view size and hands over the first full view whose bottom-right
// pixel shows the page's marker.
#pragma once

#include <cstdint>
#include <string>

#include "app_cashier/print/page_renderer.h"
#include "platform/cef/cef_base.h"

namespace zorvik {

// The view handed over is width x height pixels of 32 bits (blue, green, red, alpha in byte
// order), rows from top to bottom without padding. Every callback of a render carries the id
// it was asked with, and a render ends in at most one callback.
class psqr_t : public page_renderer_t {
 public:
  psqr_t();
  ~psqr_t() override;
  psqr_t(const psqr_t&) = delete;
  psqr_t& operator=(const psqr_t&) = delete;

  // Stores the callbacks and requests the windowless browser (asynchronously); true when the
  // engine took the request, which counts one more print browser.
  bool init(delivered_t on_delivered, failed_t on_failed) override;
  bool created() const override;
  // Renders the page file at width x height. False (nothing done) while the browser does not
  // exist. Callable from any thread: the work is posted to the GUI thread and never waited for.
  // A view the engine cannot paint is reported as an error at once.
  bool load(int32_t render_id, const std::wstring& page_path, int width, int height) override;
  // Closes the browser; later loads are refused.
  void close() override;

  class impl;

 private:
  CefRefPtr<impl> impl_;
};

}  // namespace zorvik

/*
 * Puts psqr_t behind the queues' page_renderer_t interface and builds it in a shared pointer. Each
 * method forwards to the one psqr_t the adapter owns.
 */
#include "app_cashier/print/psqr_renderer.h"

#include <filesystem>

#include "app_cashier/print/psqr.h"
#include "cpp_lib/framework/text_convert.h"

namespace zorvik {
namespace {

// psqr_t behind the queues' renderer interface.
class psqr_renderer_t final : public page_renderer_t {
 public:
  bool init(delivered_t on_delivered, failed_t on_failed) override {
    return psqr.init(
        [on_delivered = std::move(on_delivered)](std::int32_t render_id, const std::uint32_t* pixels, int width,
                                                 int height) {
          // The same buffer is passed on as bytes, four per pixel.
          on_delivered(render_id, reinterpret_cast<const std::uint8_t*>(pixels), width, height);
        },
        std::move(on_failed));
  }
  bool created() const override { return psqr.created(); }
  bool load(std::int32_t render_id, const std::wstring& page_path, int width, int height) override {
    return psqr.load(render_id, std::filesystem::path(wstring_to_utf8(page_path)), width, height);
  }
  void close() override { psqr.close(); }

 private:
  psqr_t psqr;
};

}  // namespace

// Each call makes a separate renderer with its own browser; load returns false until init's
// browser exists.
std::shared_ptr<page_renderer_t> make_psqr_renderer() { return std::make_shared<psqr_renderer_t>(); }

}  // namespace zorvik

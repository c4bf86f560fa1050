#pragma once
// A renderer for unit tests: records what the queue asks it to load and delivers views or
// errors when the test says so.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app_cashier/print/page_renderer.h"

namespace print_test {

struct render_request {
  std::int32_t render_id;
  std::wstring page_path;
  int width;
  int height;
};

class fake_renderer : public zorvik::page_renderer_t {
 public:
  bool init(delivered_t on_delivered, failed_t on_failed) override {
    std::lock_guard lock(mutex_);
    delivered_ = std::move(on_delivered);
    failed_ = std::move(on_failed);
    return init_result;
  }
  bool created() const override { return is_created; }
  bool load(std::int32_t render_id, const std::wstring& page_path, int width, int height) override {
    const render_request request{render_id, page_path, width, height};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (on_load) on_load(request);
    return true;
  }
  void close() override { closed = true; }

  std::vector<render_request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Hands a view of `width` × `height` pixels of one BGRA colour to the queue.
  void deliver(std::int32_t render_id, int width, int height, std::uint32_t bgra = 0xFFFFFFFF) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), bgra);
    deliver_pixels(render_id, reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height);
  }
  void deliver_pixels(std::int32_t render_id, const std::uint8_t* pixels, int width, int height) {
    delivered_t callback;
    {
      std::lock_guard lock(mutex_);
      callback = delivered_;
    }
    callback(render_id, pixels, width, height);
  }
  void fail(std::int32_t render_id, int error_code) {
    failed_t callback;
    {
      std::lock_guard lock(mutex_);
      callback = failed_;
    }
    callback(render_id, error_code);
  }

  // Called (on the worker) for every load; set before the queue is made.
  std::function<void(const render_request&)> on_load;
  bool init_result = true;
  std::atomic<bool> is_created{true};
  std::atomic<bool> closed{false};

 private:
  mutable std::mutex mutex_;
  delivered_t delivered_;
  failed_t failed_;
  std::vector<render_request> requests_;
};

}  // namespace print_test

#pragma once
// A capture device for unit tests: the bytes the test feeds come out of it in order, a period at
// a time; it can be made absent. While it lives, waveInOpen uses it; it puts back the backend it
// replaced. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/audio/detail/capture_backend.h"

namespace audio {

class fake_capture final : public detail::capture_backend {
 public:
  static constexpr std::size_t period_bytes = 4096;

  fake_capture();
  ~fake_capture() override;
  fake_capture(const fake_capture&) = delete;
  fake_capture& operator=(const fake_capture&) = delete;

  // Absent: every open fails, as with no input device.
  void set_present(bool present);
  // Bytes the device will deliver next.
  void feed(const std::vector<std::uint8_t>& bytes);
  // Waits until every fed byte has been read and handed on (the next read has begun).
  void wait_until_read();
  // How many times a device was opened and is still open.
  int opens() const;
  int open_streams() const;

  std::unique_ptr<detail::capture_stream> open_default(const detail::capture_format& format) override;

 private:
  class stream;
  long read(std::uint8_t* into, std::size_t bytes);
  void closed();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t> pending_;
  bool present_ = true;
  bool drained_ = true;
  int opens_ = 0;
  int open_streams_ = 0;
  detail::capture_backend* replaced_ = nullptr;
};

}  // namespace audio

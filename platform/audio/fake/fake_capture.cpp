/*
 * A test backend that installs itself as the capture backend for its lifetime. Each opened stream
 * forwards its reads to the owning fake, which hands out fed bytes from one shared queue. A read
 * waits up to 5 ms for bytes. A read that starts with the queue empty sets the drained flag that
 * wait_until_read blocks on. Counters track how many opens happened and how many streams are still
 * alive.
 */
#include "platform/audio/fake/fake_capture.h"

#include <algorithm>
#include <chrono>

namespace audio {

class fake_capture::stream final : public detail::capture_stream {
 public:
  explicit stream(fake_capture& owner) : owner_(owner) {}
  ~stream() override { owner_.closed(); }
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  long read(std::uint8_t* into, std::size_t bytes) override { return owner_.read(into, bytes); }
  std::size_t period_bytes() const override { return fake_capture::period_bytes; }

 private:
  fake_capture& owner_;
};

fake_capture::fake_capture() : replaced_(detail::set_capture_backend(this)) {}

fake_capture::~fake_capture() { detail::set_capture_backend(replaced_); }

void fake_capture::set_present(bool present) {
  std::lock_guard lock(mutex_);
  present_ = present;
}

void fake_capture::feed(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  // A non-empty batch clears the drained flag, so wait_until_read blocks until a later read starts
  // with nothing left.
  drained_ = pending_.empty();
  changed_.notify_all();
}

void fake_capture::wait_until_read() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return drained_; });
}

int fake_capture::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int fake_capture::open_streams() const {
  std::lock_guard lock(mutex_);
  return open_streams_;
}

std::unique_ptr<detail::capture_stream> fake_capture::open_default(const detail::capture_format&) {
  std::lock_guard lock(mutex_);
  if (!present_) return nullptr;
  ++opens_;
  ++open_streams_;
  return std::make_unique<stream>(*this);
}

long fake_capture::read(std::uint8_t* into, std::size_t bytes) {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  // Setting drained here, at the start of a read, means every earlier read has already returned
  // its bytes to the caller.
  if (pending_.empty()) {
    drained_ = true;
    changed_.notify_all();
  }
  changed_.wait_for(lock, 5ms, [this] { return !pending_.empty(); });
  // Example: asking for 4096 bytes with 6000 pending takes 4096 and leaves 1904; after a 5 ms
  // timeout with nothing fed, it returns 0.
  const std::size_t taken = std::min(bytes, pending_.size());
  std::copy_n(pending_.begin(), taken, into);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
  return static_cast<long>(taken);
}

void fake_capture::closed() {
  std::lock_guard lock(mutex_);
  --open_streams_;
}

}  // namespace audio

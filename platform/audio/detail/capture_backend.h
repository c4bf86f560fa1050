#pragma once
// Where recorded bytes come from: the ALSA "default" capture device (alsa/) or the fake of unit
// tests (fake/). The waveIn calls (wave_in.h) queue and hand back buffers over these.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace audio::detail {

struct capture_format {
  unsigned int channels = 0;
  unsigned int samples_per_second = 0;
  unsigned int bits_per_sample = 0;  // signed little-endian samples, interleaved
};

class capture_stream {
 public:
  virtual ~capture_stream() = default;
  // Reads up to `bytes` (a whole number of frames) into `into`, waiting at most about one
  // period; the bytes read (0 when none came in time), or -1 when the stream failed for good.
  virtual long read(std::uint8_t* into, std::size_t bytes) = 0;
  // The bytes of one period: what one read asks for.
  virtual std::size_t period_bytes() const = 0;
};

class capture_backend {
 public:
  virtual ~capture_backend() = default;
  // The default input device, opened in `format`; null when there is none or it refuses.
  virtual std::unique_ptr<capture_stream> open_default(const capture_format& format) = 0;
};

// The backend waveInOpen uses; null restores the ALSA backend. Returns the one it replaces.
capture_backend* set_capture_backend(capture_backend* backend);
capture_backend& alsa_backend();
// The audio library's error lines go here.
void log_audio_error(std::string_view text);

}  // namespace audio::detail

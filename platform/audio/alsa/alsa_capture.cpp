// The ALSA backend: the "default" capture device, interleaved signed little-endian samples,
// read one period at a time (the file plugin refuses reads larger than its buffer). Periods are
// short (latency 100 ms, a quarter of it a period), so that a read rarely outruns its source.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/audio/detail/capture_backend.h"

namespace audio::detail {

namespace {

// alsa-lib's error printer: its lines go to the layer's error log, never to stderr.
void print_alsa_error(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::string message = std::string("ALSA ") + file + ":" + std::to_string(line) + " " + function + ": " + text;
  if (error != 0) message += std::string(": ") + snd_strerror(error);
  log_audio_error(message);
}

constexpr unsigned int latency_microseconds = 100000;

snd_pcm_format_t sample_format(unsigned int bits) { return bits == 8 ? SND_PCM_FORMAT_S8 : SND_PCM_FORMAT_S16_LE; }

class alsa_stream final : public capture_stream {
 public:
  alsa_stream(snd_pcm_t* pcm, std::size_t frame_bytes, snd_pcm_uframes_t period_frames)
      : pcm_(pcm), frame_bytes_(frame_bytes), period_frames_(period_frames) {}
  ~alsa_stream() override { snd_pcm_close(pcm_); }
  alsa_stream(const alsa_stream&) = delete;
  alsa_stream& operator=(const alsa_stream&) = delete;

  long read(std::uint8_t* into, std::size_t bytes) override {
    snd_pcm_sframes_t frames = snd_pcm_readi(pcm_, into, bytes / frame_bytes_);
    if (frames == -EAGAIN) return 0;
    if (frames < 0) frames = snd_pcm_recover(pcm_, static_cast<int>(frames), 1);
    if (frames < 0) return -1;
    return static_cast<long>(static_cast<std::size_t>(frames) * frame_bytes_);
  }

  std::size_t period_bytes() const override { return period_frames_ * frame_bytes_; }

 private:
  snd_pcm_t* pcm_;
  std::size_t frame_bytes_;
  snd_pcm_uframes_t period_frames_;
};

class alsa_capture final : public capture_backend {
 public:
  alsa_capture() { snd_lib_error_set_handler(print_alsa_error); }

  std::unique_ptr<capture_stream> open_default(const capture_format& format) override {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) return nullptr;
    const int set = snd_pcm_set_params(pcm, sample_format(format.bits_per_sample), SND_PCM_ACCESS_RW_INTERLEAVED,
                                       format.channels, format.samples_per_second, 1, latency_microseconds);
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (set < 0 || snd_pcm_get_params(pcm, &buffer_frames, &period_frames) < 0 || period_frames == 0) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    const std::size_t frame_bytes = format.channels * format.bits_per_sample / 8;
    return std::make_unique<alsa_stream>(pcm, frame_bytes, period_frames);
  }
};

}  // namespace

capture_backend& alsa_backend() {
  static alsa_capture backend;
  return backend;
}

}  // namespace audio::detail

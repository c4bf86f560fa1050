/*
 * Records from a capture backend behind the waveIn calls. waveInOpen checks the arguments, opens a
 * stream on the installed backend (or the ALSA one when none is installed) and starts one capture
 * thread per device. Buffers queued by waveInAddBuffer wait in a deque guarded by the device
 * mutex. While started, the thread reads a period at a time, copies it into the queued buffers in
 * order and hands each full one to the callback after releasing that mutex. Stop, reset and close
 * change `started` or `closing` under the same mutex and wake the thread. The error log sink and
 * the backend can each be replaced at any time.
 */
#include "platform/audio/wave_in.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio/detail/capture_backend.h"
#include "platform/win/core/signal_stack.h"

namespace audio::detail {

namespace {

// Null means backend() falls back to alsa_backend(). It is read only in waveInOpen, so a swap
// affects devices opened afterwards.
std::atomic<capture_backend*> installed_backend{nullptr};

std::mutex error_log_mutex;
// Constructed on first use. Callers hold error_log_mutex around each access.
error_log& current_error_log() {
  static error_log log;
  return log;
}

}  // namespace

// Returns the previous backend, so a caller can put it back.
capture_backend* set_capture_backend(capture_backend* backend) { return installed_backend.exchange(backend); }

void log_audio_error(std::string_view text) {
  std::lock_guard lock(error_log_mutex);
  // The sink is called under the lock, so set_error_log waits for a call in progress. An empty
  // sink drops the line.
  if (current_error_log()) current_error_log()(text);
}

}  // namespace audio::detail

namespace audio {

error_log set_error_log(error_log log) {
  std::lock_guard lock(detail::error_log_mutex);
  // After the swap, `log` holds the previous sink, which is then returned.
  std::swap(detail::current_error_log(), log);
  return log;
}

}  // namespace audio

// `stream`, `callback` and `instance` are set before the capture thread starts and never change
// afterwards, so they are read without the mutex.
struct wave_in_device {
  std::unique_ptr<audio::detail::capture_stream> stream;
  wave_in_callback callback = nullptr;
  DWORD_PTR instance = 0;

  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  std::deque<WAVEHDR*> queue;
  bool started = false;
  bool closing = false;
  std::thread capture;

  // Held around every callback, so that the callbacks of one device never overlap.
  std::mutex callback_mutex;

  // Called without `mutex` held, so the callback may call waveInAddBuffer and similar functions,
  // which lock it. callback_mutex only serialises callbacks.
  void hand_back(WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    std::lock_guard lock(callback_mutex);
    callback(this, WIM_DATA, instance, reinterpret_cast<DWORD_PTR>(header), 0);
  }

  // Copies `bytes` into the queued buffers in order; returns the buffers it filled.
  std::vector<WAVEHDR*> store(const std::uint8_t* bytes, std::size_t count) {
    std::vector<WAVEHDR*> full;
    // The caller holds `mutex`. Bytes left over once the queue is empty are dropped. For example,
    // with 9000 of 10000 bytes already in the front buffer, 3000 bytes put 1000 there, pop it, and
    // put 2000 into the next one.
    while (count > 0 && !queue.empty()) {
      WAVEHDR* header = queue.front();
      const std::size_t room = header->dwBufferLength - header->dwBytesRecorded;
      const std::size_t taken = std::min(room, count);
      std::memcpy(header->lpData + header->dwBytesRecorded, bytes, taken);
      header->dwBytesRecorded += static_cast<unsigned int>(taken);
      bytes += taken;
      count -= taken;
      if (header->dwBytesRecorded == header->dwBufferLength) {
        queue.pop_front();
        full.push_back(header);
      }
    }
    return full;
  }

  // The capture thread: reads periods while started and hands back each full buffer.
  void capture_loop() {
    // Sized once from the stream. Each read fills at most one period.
    std::vector<std::uint8_t> period(stream->period_bytes());
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return closing || started; });
      if (closing) return;
      lock.unlock();
      // The read runs without the lock, so start, stop and add-buffer calls are not blocked while
      // it waits.
      const long read = stream->read(period.data(), period.size());
      lock.lock();
      if (read < 0) {
        audio::detail::log_audio_error("capture stream failed");
        // A failed read pauses capture until the next waveInStart.
        started = false;
        continue;
      }
      // waveInStop may have come during the read; in that case the period is discarded.
      if (!started) continue;
      const std::vector<WAVEHDR*> full = store(period.data(), static_cast<std::size_t>(read));
      lock.unlock();
      // Full buffers are handed back after unlocking, in fill order.
      for (WAVEHDR* header : full) hand_back(header);
      lock.lock();
    }
  }
};

namespace {

// nBlockAlign must equal channels × bits / 8 (for example 2 × 16 / 8 = 4). nAvgBytesPerSec and
// cbSize are not checked.
bool supported(const WAVEFORMATEX* format) {
  return format != nullptr && format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels > 0 &&
         format->nSamplesPerSec > 0 && (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) &&
         format->nBlockAlign == format->nChannels * format->wBitsPerSample / 8;
}

audio::detail::capture_backend& backend() {
  audio::detail::capture_backend* installed = audio::detail::installed_backend.load();
  return installed != nullptr ? *installed : audio::detail::alsa_backend();
}

// Takes every queued buffer off the queue.
std::deque<WAVEHDR*> take_queue(HWAVEIN device) {
  std::lock_guard lock(device->mutex);
  std::deque<WAVEHDR*> taken;
  taken.swap(device->queue);
  return taken;
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN* device, unsigned int device_id, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, unsigned int flags) {
  if (device == nullptr || (device_id != WAVE_MAPPER && device_id != 0)) return MMSYSERR_BADDEVICEID;
  if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION || callback == 0) return MMSYSERR_INVALPARAM;
  if (!supported(format)) return WAVERR_BADFORMAT;
  // The stream is opened before the device is allocated. A null stream means no device is
  // available.
  std::unique_ptr<audio::detail::capture_stream> stream =
      backend().open_default({format->nChannels, format->nSamplesPerSec, format->wBitsPerSample});
  if (!stream) return MMSYSERR_BADDEVICEID;
  auto opened = std::make_unique<wave_in_device>();
  opened->stream = std::move(stream);
  opened->callback = reinterpret_cast<wave_in_callback>(callback);
  opened->instance = instance;
  try {
    // When the thread cannot start, std::thread throws system_error. `opened` then frees the
    // device and its stream, and `*device` stays untouched. The raw pointer stays valid because
    // waveInClose joins the thread before deleting the device.
    opened->capture = std::thread(win::with_signal_stack([raw = opened.get()] { raw->capture_loop(); }));
  } catch (const std::system_error&) {
    return MMSYSERR_NOMEM;
  }
  *device = opened.release();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, unsigned int size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  // Preparing only sets the flag; nothing is allocated.
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, unsigned int size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(device->mutex);
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, unsigned int size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  std::lock_guard lock(device->mutex);
  // A buffer already in the queue is refused rather than queued twice. Queuing clears WHDR_DONE
  // and restarts dwBytesRecorded at 0.
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  device->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(device->mutex);
  device->started = true;
  // Wakes the capture thread from its wait.
  device->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  WAVEHDR* partial = nullptr;
  {
    std::lock_guard lock(device->mutex);
    device->started = false;
    // Only the front buffer can be partly filled, since store fills buffers in order. An empty
    // front buffer stays queued, as do all the others, so waveInClose still refuses.
    if (!device->queue.empty() && device->queue.front()->dwBytesRecorded > 0) {
      partial = device->queue.front();
      device->queue.pop_front();
    }
  }
  if (partial != nullptr) device->hand_back(partial);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(device->mutex);
    device->started = false;
  }
  // Every queued buffer comes back in queue order, including empty ones.
  for (WAVEHDR* header : take_queue(device)) device->hand_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(device->mutex);
    // The device stays open with nothing changed.
    if (!device->queue.empty()) return WAVERR_STILLPLAYING;
    device->closing = true;
    device->started = false;
    device->changed.notify_all();
  }
  // Waits for any read in progress to return. The thread then sees `closing` and exits before the
  // device and its stream are deleted.
  device->capture.join();
  delete device;
  return MMSYSERR_NOERROR;
}

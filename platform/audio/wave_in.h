#pragma once
// Recording from the default audio input, shaped as the Windows waveIn calls: buffers are
// queued, a capture thread fills them and hands each full one to the callback (WIM_DATA,
// WHDR_DONE). waveInStop hands back the partly filled buffer; waveInReset every queued one;
// waveInClose ends the capture thread.
#include <cstdint>
#include <functional>
#include <string_view>

using MMRESULT = unsigned int;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr unsigned int WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr unsigned int CALLBACK_FUNCTION = 0x00030000u;
inline constexpr unsigned short WAVE_FORMAT_PCM = 1;

inline constexpr unsigned int WIM_OPEN = 0x3BE;
inline constexpr unsigned int WIM_CLOSE = 0x3BF;
inline constexpr unsigned int WIM_DATA = 0x3C0;

inline constexpr unsigned int WHDR_DONE = 0x1;
inline constexpr unsigned int WHDR_PREPARED = 0x2;
inline constexpr unsigned int WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
  unsigned short wFormatTag = 0;
  unsigned short nChannels = 0;
  unsigned int nSamplesPerSec = 0;
  unsigned int nAvgBytesPerSec = 0;
  unsigned short nBlockAlign = 0;
  unsigned short wBitsPerSample = 0;
  unsigned short cbSize = 0;
};
// The record as the file carries it: 18 bytes, no padding.
inline constexpr unsigned int wave_format_bytes = 18;

struct WAVEHDR {
  char* lpData = nullptr;
  unsigned int dwBufferLength = 0;
  unsigned int dwBytesRecorded = 0;
  DWORD_PTR dwUser = 0;
  unsigned int dwFlags = 0;
  unsigned int dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  DWORD_PTR reserved = 0;
};

struct wave_in_device;
using HWAVEIN = wave_in_device*;

// Called on the capture thread (and on the thread of waveInStop / waveInReset) for WIM_DATA with
// the header as `param1`; never twice at once for one device.
using wave_in_callback = void (*)(HWAVEIN device, unsigned int message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);

// Only WAVE_MAPPER or device 0, PCM and CALLBACK_FUNCTION are supported.
MMRESULT waveInOpen(HWAVEIN* device, unsigned int device_id, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, unsigned int flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, unsigned int size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, unsigned int size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, unsigned int size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);

namespace audio {

using error_log = std::function<void(std::string_view text)>;

// Where the audio library's own error lines go (dropped while none is set); returns the one it
// replaces.
error_log set_error_log(error_log log);

}  // namespace audio

#pragma once
// The 46 header bytes of the recorder's WAV files (PCM, 2 channels, 44,100 Hz, 16 bits, an
// 18-byte format chunk) for `data_bytes` bytes of samples.
#include <cstdint>
#include <string>

namespace test_support {

inline std::string recorder_wav_header(std::uint32_t data_bytes) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  bytes += "RIFF";
  put(38 + data_bytes, 4);
  bytes += "WAVEfmt ";
  put(18, 4);
  put(1, 2);
  put(2, 2);
  put(44100, 4);
  put(176400, 4);
  put(4, 2);
  put(16, 2);
  put(18, 2);
  bytes += "data";
  put(data_bytes, 4);
  return bytes;
}

}  // namespace test_support

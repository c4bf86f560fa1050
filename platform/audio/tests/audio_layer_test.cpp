/*
 * Exercises the waveIn recording layer against a fake capture source, and the mmio RIFF writer.
 * The fixture opens a device whose callback appends each WIM_DATA header and its recorded bytes to
 * a shared collector, then queues three prepared buffers. Tests feed bytes through the fake and
 * check the order of the headers handed back, their bytes and flags, and the result codes of
 * refused calls. One test runs in another account under a process limit. The mmio tests write a
 * small RIFF file into the test temporary folder and compare it byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/audio/fake/fake_capture.h"
#include "platform/audio/mmio.h"
#include "platform/audio/wave_in.h"
#include "tests/support/other_user.h"

namespace {

// 16-bit stereo PCM: block align is 2 channels × 16 / 8 = 4, and 176400 = 44100 × 4 bytes per
// second, so the format passes the layer's format check.
WAVEFORMATEX stereo_cd() {
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 176400;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  return format;
}

// Values count 0..255 and then wrap. Because 10000 = 39 × 256 + 16 is no multiple of 256, buffers
// handed back out of order would not compare equal to the fed bytes.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Collects what the callback hands back, in order.
struct handed_back {
  // Needed because the callback runs on the capture thread and also on the thread that calls
  // waveInStop or waveInReset.
  std::mutex mutex;
  std::vector<WAVEHDR*> headers;
  std::vector<std::uint8_t> bytes;
};

// Other messages are ignored. `instance` is the collector's address given at open. Only
// dwBytesRecorded bytes are copied, so a partly filled buffer adds just what it holds.
void CALLBACK_collect(HWAVEIN, unsigned int message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message != WIM_DATA) return;
  auto* collected = reinterpret_cast<handed_back*>(instance);
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  std::lock_guard lock(collected->mutex);
  collected->headers.push_back(header);
  collected->bytes.insert(collected->bytes.end(), header->lpData, header->lpData + header->dwBytesRecorded);
}

class wave_in_test : public testing::Test {
 protected:
  static constexpr unsigned int buffer_bytes = 10000;

  // On failure, EXPECT records it and the device returned stays null.
  HWAVEIN open() {
    HWAVEIN device = nullptr;
    const WAVEFORMATEX format = stereo_cd();
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&CALLBACK_collect),
                         reinterpret_cast<DWORD_PTR>(&collected), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }

  // Header i points into buffer i, so neither vector may be resized while the device holds the
  // headers. An ASSERT failure ends only this helper, not the calling test.
  void queue_buffers(HWAVEIN device) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      buffers[i].assign(buffer_bytes, 0);
      headers[i].lpData = buffers[i].data();
      headers[i].dwBufferLength = buffer_bytes;
      ASSERT_EQ(waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }

  audio::fake_capture capture;
  handed_back collected;
  std::vector<std::vector<char>> buffers = std::vector<std::vector<char>>(3);
  std::vector<WAVEHDR> headers = std::vector<WAVEHDR>(3);
};

TEST_F(wave_in_test, full_buffers_come_back_in_order_and_stop_hands_back_the_partial_one) {
  HWAVEIN device = open();
  queue_buffers(device);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  // 2 × 10000 + 1234 = 21234 bytes fill the first two buffers and leave 1234 in the third, which
  // waveInStop then hands back.
  const std::vector<std::uint8_t> fed = counting_bytes(2 * buffer_bytes + 1234);
  capture.feed(fed);
  capture.wait_until_read();
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);

  ASSERT_EQ(collected.headers, (std::vector<WAVEHDR*>{&headers[0], &headers[1], &headers[2]}));
  EXPECT_EQ(collected.bytes, fed);
  EXPECT_EQ(headers[2].dwBytesRecorded, 1234u);
  // hand_back cleared WHDR_INQUEUE and set WHDR_DONE on all three.
  for (const WAVEHDR& header : headers) EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  // Closing must leave the fake with no open stream.
  EXPECT_EQ(capture.open_streams(), 0);
}

TEST_F(wave_in_test, queued_buffers_keep_the_device_open_until_reset_hands_them_back) {
  HWAVEIN device = open();
  queue_buffers(device);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  // Nothing was fed, so the front buffer holds 0 bytes and waveInStop hands nothing back. All
  // three stay queued.
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  EXPECT_TRUE(collected.headers.empty());
  // A queued header cannot be unprepared, and the device cannot close while any buffer is queued.
  EXPECT_EQ(waveInUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);

  // Reset hands back every queued buffer, including the empty ones, which then makes unprepare and
  // close succeed.
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(collected.headers.size(), 3u);
  for (WAVEHDR& header : headers) EXPECT_EQ(waveInUnprepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(wave_in_test, refusals) {
  HWAVEIN device = nullptr;
  WAVEFORMATEX format = stereo_cd();
  const auto callback = reinterpret_cast<DWORD_PTR>(&CALLBACK_collect);
  // Only WAVE_MAPPER or device 0 is accepted.
  EXPECT_EQ(waveInOpen(&device, 3, &format, callback, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  // 3 differs from 2 × 16 / 8 = 4.
  format.nBlockAlign = 3;
  EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, callback, 0, CALLBACK_FUNCTION), WAVERR_BADFORMAT);
  format = stereo_cd();
  // With the fake reporting no device, the open is refused and `device` is left null.
  capture.set_present(false);
  EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, callback, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(device, nullptr);

  capture.set_present(true);
  device = open();
  WAVEHDR unprepared;
  std::vector<char> buffer(16);
  unprepared.lpData = buffer.data();
  unprepared.dwBufferLength = 16;
  // WHDR_PREPARED was never set on this header.
  EXPECT_EQ(waveInAddBuffer(device, &unprepared, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

// Without a thread for the capture (the other account at its process limit) the device is refused.
TEST_F(wave_in_test, a_device_the_system_gives_no_capture_thread_is_refused) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "a process limit that binds needs another account";
  const int result = test_support::run_as(test_support::third_user, [&] {
    const rlimit no_more{1, 1};  // this process only
    // Exit code 2 means the limit could not be set, 3 means the open threw, and 4 means an
    // unexpected result. Only 0 passes.
    if (setrlimit(RLIMIT_NPROC, &no_more) != 0) return 2;
    HWAVEIN device = nullptr;
    const WAVEFORMATEX format = stereo_cd();
    try {
      const MMRESULT opened = waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&CALLBACK_collect),
                                         reinterpret_cast<DWORD_PTR>(&collected), CALLBACK_FUNCTION);
      // The capture thread cannot start, so waveInOpen must report MMSYSERR_NOMEM and leave
      // `device` null.
      return opened == MMSYSERR_NOMEM && device == nullptr ? 0 : 4;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(result, 0);
}

// Reads the whole file in binary mode.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(mmio_test, chunks_get_their_sizes_patched_and_odd_data_is_padded) {
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "chunks.riff";
  HMMIO file = mmioOpenW(path.wstring().c_str(), nullptr, MMIO_CREATE | MMIO_WRITE);
  ASSERT_NE(file, nullptr);
  MMCKINFO riff;
  riff.fccType = mmioFOURCC('T', 'E', 'S', 'T');
  ASSERT_EQ(mmioCreateChunk(file, &riff, MMIO_CREATERIFF), 0u);
  MMCKINFO chunk;
  chunk.ckid = mmioFOURCC('a', 'b', 'c', 'd');
  ASSERT_EQ(mmioCreateChunk(file, &chunk, 0), 0u);
  ASSERT_EQ(mmioWrite(file, "xyz", 3), 3);
  ASSERT_EQ(mmioAscend(file, &chunk, 0), 0u);
  ASSERT_EQ(mmioAscend(file, &riff, 0), 0u);
  ASSERT_EQ(mmioClose(file, 0), 0u);

  // The RIFF size 16 counts 'TEST' (4), 'abcd' (4), the chunk size (4), 'xyz' (3) and one pad
  // byte, which makes the 3-byte chunk even.
  const std::vector<std::uint8_t> expected = {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'T', 'E', 'S', 'T', 'a', 'b',
                                              'c', 'd', 3,   0,   0, 0, 'x', 'y', 'z', 0};
  EXPECT_EQ(file_bytes(path), expected);
}

TEST(mmio_test, a_file_that_cannot_be_created_reports_the_error) {
  MMIOINFO info;
  // mmioOpenW reports the failure through `info`.
  EXPECT_EQ(mmioOpenW(L"/nonexistent-folder/x.wav", &info, MMIO_CREATE | MMIO_WRITE), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTWRITE);
}

}  // namespace

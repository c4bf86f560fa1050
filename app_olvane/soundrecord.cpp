/*
 * Records stereo sound from the default wave input into a timestamped WAV file under the
 * application folder, then posts that file as a multipart form to a transcription service on the
 * configured server. start() only sets a flag. run_recorder_worker sees the flag within a second
 * and calls record(), which opens the device and the file, queues three one-second buffers and
 * sleeps in 100 ms polls until the flag drops or the run limit passes. Meanwhile the device
 * callback writes each filled buffer to the data chunk under file_mutex_ and queues it again.
 * stop_and_upload() clears the flag, waits on recording_mutex_ until record() has closed the file,
 * then reads and posts the file.
 */
#include "app_olvane/soundrecord.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <json/json.h>

#include "cpp_lib/framework/constants.h"
#include "cpp_lib/framework/json_text.h"
#include "cpp_lib/framework/outbound_http.h"
#include "cpp_lib/framework/sys_util_config.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/mouse.h"
#include "platform/win/core/private_files.h"

namespace {

using level_t = logger::level_t;
using namespace std::chrono_literals;

// Banner line, logged before the first poll of a run and after the run finishes.
constexpr const char* stars = "************************";

// "2024" "1" "2" "3" "4" "5" for 03:04:05 on 2 January 2024: no leading zeros.
std::string time_stamp(std::time_t when) {
  std::tm local{};
  // localtime_r fills `local` with local time; tm_year counts from 1900 and tm_mon from 0, hence
  // the offsets below.
  localtime_r(&when, &local);
  return std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) + std::to_string(local.tm_mday) +
         std::to_string(local.tm_hour) + std::to_string(local.tm_min) + std::to_string(local.tm_sec);
}

// 44100 samples of 2 channels × 2 bytes give nBlockAlign 4 and nAvgBytesPerSec 44100 × 4 = 176400,
// the same count as buffer_bytes, so each queued buffer holds one second.
WAVEFORMATEX recording_format() {
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 176400;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 18;
  return format;
}

// The format as the file carries it: 18 little-endian bytes.
std::string format_bytes(const WAVEFORMATEX& format) {
  std::string bytes;
  // Appends `size` bytes of `value`, lowest first: 44100 (0xAC44) with size 4 gives 44 AC 00 00.
  const auto put = [&bytes](unsigned int value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // Fields in WAVEFORMATEX order with their widths: 2+2+4+4+2+2+2 = 18 bytes.
  put(format.wFormatTag, 2);
  put(format.nChannels, 2);
  put(format.nSamplesPerSec, 4);
  put(format.nAvgBytesPerSec, 4);
  put(format.nBlockAlign, 2);
  put(format.wBitsPerSample, 2);
  put(format.cbSize, 2);
  return bytes;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  // Binary mode, so the bytes come back untranslated; nullopt only when the file cannot be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A recording is sent whole, and the service answers once it has read it: more time than a short
// call, still bounded on the GUI thread.
constexpr std::chrono::seconds upload_deadline{15};
// The most a service answer may hold: far above any recognised text.
constexpr std::size_t max_upload_answer = 64 * 1024;

// A form boundary that no recording holds by chance.
std::string multipart_boundary() {
  // 62 characters; sizeof also counts the terminating NUL, hence the - 1 below.
  static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device random;
  std::string boundary = "----ZorvikFormBoundary";
  for (int i = 0; i < 24; ++i) boundary += letters[random() % (sizeof letters - 1)];
  return boundary;
}

// The member "text" of a JSON object body; "" otherwise.
std::string recognised_text(const std::string& body) {
  Json::Value root;
  if (!zorvik::read_json(body, root)) return {};
  // Malformed JSON, a root that is not an object, or a "text" that is missing or not a string all
  // give "", the same value upload() returns on failure.
  if (!root.isObject() || !root["text"].isString()) return {};
  return root["text"].asString();
}

// 30 s; tests that stop the program during a run shorten it with ZORVIK_TEST_RECORDING_LIMIT_MS.
std::chrono::milliseconds recording_limit() {
  const char* configured = std::getenv("ZORVIK_TEST_RECORDING_LIMIT_MS");
  // atoll yields 0 for text that is not a number, so an unset, zero, negative or unparsable value
  // falls back to 30 s; "500" gives a 500 ms run.
  const long long limit = configured ? std::atoll(configured) : 0;
  return limit > 0 ? std::chrono::milliseconds(limit) : std::chrono::milliseconds(std::chrono::seconds(30));
}

long long seconds_since_1970(std::time_t when) { return static_cast<long long>(when); }

}  // namespace

sound_recorder_t::environment_t sound_recorder_t::process_environment(
    logger::log_callback_t log, std::string server_ip, std::function<zorvik::outbound::stop_t*()> quit_calls) {
  // The limit is read from the process environment once, when this environment is built; sleep
  // blocks the calling thread.
  return {std::move(log),
          std::move(server_ip),
          wstring_to_utf8(sys_util::get_app_dir()),
          [] { return std::time(nullptr); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
          recording_limit(),
          std::move(quit_calls)};
}

sound_recorder_t& sound_recorder_t::make_instance(const std::function<environment_t()>& make_environment) {
  // The lambda runs only on the first call, under the thread-safe initialisation of function-local
  // statics; later calls return the same recorder and never invoke their make_environment.
  static sound_recorder_t* const recorder = [&make_environment] {
    auto* created = new sound_recorder_t(make_environment());
    created->log(level_t::info, "serverip:%s", created->environment_.server_ip);
    return created;
  }();
  return *recorder;
}

sound_recorder_t::sound_recorder_t(environment_t environment) : environment_(std::move(environment)) {}

sound_recorder_t::~sound_recorder_t() {
  // Takes recording_mutex_ so it cannot release the device while record() is running.
  std::lock_guard lock(recording_mutex_);
  release_after_failure();
}

void sound_recorder_t::log(level_t level, const char* format, const std::string& text) const {
  logger::log_format(environment_.log, level, format, text.c_str());
}

void sound_recorder_t::start() {
  std::lock_guard lock(flag_mutex_);
  // Only sets the flag; the run itself begins on the worker thread at its next tick, up to a
  // second later.
  recording_ = true;
}

bool sound_recorder_t::recording() const {
  std::lock_guard lock(flag_mutex_);
  return recording_;
}

std::string sound_recorder_t::file_name() const {
  // Locked because record() reassigns file_name_ while holding recording_mutex_.
  std::lock_guard lock(recording_mutex_);
  return file_name_;
}

std::string sound_recorder_t::record() {
  // Held for the whole run, from opening the device to closing the file, so file_name() and
  // stop_and_upload() wait until the WAV is complete. Each failing step releases what the earlier
  // steps opened, so the next run starts from nothing.
  std::lock_guard lock(recording_mutex_);
  try {
    if (!open_device()) {
      log(level_t::error, "init device failed.");
      release_after_failure();
      return "FAILED";
    }
    if (!queue_buffers()) {
      log(level_t::error, "prepare buffers failed.");
      release_after_failure();
      return "FAILED";
    }
    // Capture starts only once all buffers are queued, so the first samples already have somewhere
    // to go.
    if (waveInStart(device_) != MMSYSERR_NOERROR) {
      log(level_t::error, "unable to record.");
      release_after_failure();
      return "FAILED";
    }
    poll_until_stopped();
    // Releasing the device first stops the callback's writes; only then are the chunk sizes
    // patched.
    close_device();
    log(level_t::info, "record finish");
    log(level_t::info, stars);
    log(level_t::error, "record sound success.");
    return "SUCCESS";
  } catch (const std::exception& error) {
    log(level_t::error, "exception. %s", error.what());
    release_after_failure();
    return "FAILED";
  }
}

bool sound_recorder_t::open_device() {
  // When the device opened but the file could not be made, the device stays open here; record()
  // then releases it.
  if (!open_input()) {
    log(level_t::error, "open sound device failed.");
    return false;
  }
  return create_wave_file();
}

bool sound_recorder_t::open_input() {
  format_ = recording_format();
  // `this` is the callback instance that on_wave_in casts back, so the recorder's address must
  // stay valid while the device is open.
  return waveInOpen(&device_, WAVE_MAPPER, &format_, reinterpret_cast<DWORD_PTR>(&sound_recorder_t::on_wave_in),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
}

bool sound_recorder_t::create_wave_file() {
  win::create_private_directories(environment_.app_dir + "recordfile");
  // Each run gets a new name from the current time, under app_dir/recordfile/.
  file_name_ = "recordfile/" + time_stamp(environment_.now()) + ".wav";
  file_info_ = MMIOINFO{};
  file_ = mmioOpenW(utf8_to_wstring(environment_.app_dir + file_name_).c_str(), &file_info_, MMIO_CREATE | MMIO_WRITE);
  if (file_ == nullptr) {
    log(level_t::error, "create sound file failed.");
    return false;
  }
  // RIFF chunk of form type WAVE; its size is written when finalise_file ascends out of it.
  riff_chunk_ = MMCKINFO{};
  riff_chunk_.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioCreateChunk(file_, &riff_chunk_, MMIO_CREATERIFF) != 0) {
    log(level_t::error, "create RIFF-WAVE data block failed.");
    return false;
  }
  chunk_ = MMCKINFO{};
  chunk_.ckid = mmioFOURCC('f', 'm', 't', ' ');
  chunk_.cksize = wave_format_bytes;
  if (mmioCreateChunk(file_, &chunk_, 0) != 0) {
    log(level_t::error, "create fmt data block failed.");
    return false;
  }
  const std::string format = format_bytes(format_);
  if (mmioWrite(file_, format.data(), static_cast<long>(format.size())) != static_cast<long>(format.size())) {
    log(level_t::error, "write sound data format failed.");
    return false;
  }
  // Ascending out of fmt fixes its size so that data starts after it; a failure is only logged and
  // the run goes on.
  if (mmioAscend(file_, &chunk_, 0) != 0) log(level_t::info, "sort data in ascending order.");
  chunk_.ckid = mmioFOURCC('d', 'a', 't', 'a');
  // Size 0 for now: the length is known only when recording ends, and finalise_file's first ascend
  // writes it.
  chunk_.cksize = 0;
  if (mmioCreateChunk(file_, &chunk_, 0) != 0) {
    log(level_t::error, "create data block failed.");
    return false;
  }
  // Set last, under file_mutex_, so the callback writes samples only once the data chunk is open.
  std::lock_guard lock(file_mutex_);
  taking_data_ = true;
  return true;
}

bool sound_recorder_t::queue_buffers() {
  // Each buffer holds buffer_bytes, one second of audio, and dwUser keeps its index; a set lpData
  // is what release_device uses to find headers to take back.
  for (std::size_t index = 0; index < headers_.size(); ++index) {
    buffers_[index].assign(buffer_bytes, 0);
    WAVEHDR& header = headers_[index];
    header = WAVEHDR{};
    header.lpData = buffers_[index].data();
    header.dwBufferLength = buffer_bytes;
    header.dwUser = index;
    if (waveInPrepareHeader(device_, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      log(level_t::error, "prepare header data failed.");
      return false;
    }
    if (waveInAddBuffer(device_, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      log(level_t::error, "prepare cached data failed.");
      return false;
    }
  }
  return true;
}

void sound_recorder_t::poll_until_stopped() {
  for (int polls = 0; recording();) {
    // The tip is logged only before the first sleep.
    if (polls == 0) {
      log(level_t::info, stars);
      log(level_t::info, "Tip: %s", "record start");
    }
    environment_.sleep(poll_interval);
    // With the default 30 s limit and 100 ms polls, recording_limit / poll_interval is 300, so the
    // flag is cleared after the 300th sleep; a stop clears it sooner and the loop ends at its next
    // check.
    if (++polls == environment_.recording_limit / poll_interval) {
      std::lock_guard lock(flag_mutex_);
      recording_ = false;
    }
  }
}

void sound_recorder_t::on_wave_in(HWAVEIN device, unsigned int message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR) {
  auto* recorder = reinterpret_cast<sound_recorder_t*>(instance);
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  // Runs on a system thread; open and close messages, and headers without WHDR_DONE, are ignored.
  if (message != WIM_DATA || recorder == nullptr || header == nullptr || (header->dwFlags & WHDR_DONE) == 0) return;
  std::lock_guard lock(recorder->file_mutex_);
  // False once a release has begun, so buffers handed back by waveInReset are neither written nor
  // queued again.
  if (!recorder->taking_data_) return;
  recorder->store(header);
  // Queuing the buffer again keeps the three buffers cycling; a failure is only logged, and the
  // device then runs with one buffer fewer.
  if (waveInAddBuffer(device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    logger::log_format(recorder->environment_.log, level_t::info, "file: %s , line number: %d.", __FILE__, __LINE__);
  }
}

void sound_recorder_t::store(WAVEHDR* header) {
  // Writes dwBytesRecorded rather than the buffer length; the caller holds file_mutex_.
  mmioWrite(file_, header->lpData, static_cast<long>(header->dwBytesRecorded));
}

void sound_recorder_t::close_device() {
  release_device();
  if (file_ != nullptr) finalise_file();
  log(level_t::info, "close device success.");
}

void sound_recorder_t::release_device() {
  if (device_ == nullptr) return;
  // Stop, then clear taking_data_, then reset: waveInReset returns each queued buffer through the
  // callback, which must find taking_data_ false, and only then can the headers be unprepared.
  waveInStop(device_);
  {
    std::lock_guard lock(file_mutex_);
    taking_data_ = false;
  }
  waveInReset(device_);
  for (std::size_t index = 0; index < headers_.size(); ++index) {
    // A header that was never prepared, or was already cleared, has a null lpData, so a second
    // release skips it.
    if (headers_[index].lpData == nullptr) continue;
    waveInUnprepareHeader(device_, &headers_[index], sizeof(WAVEHDR));
    buffers_[index] = {};
    headers_[index] = WAVEHDR{};
  }
  waveInClose(device_);
  device_ = nullptr;
}

// A file whose sizes cannot be patched is still closed.
void sound_recorder_t::finalise_file() {
  // The first ascend writes the data chunk's size, the second the RIFF size; the second is not
  // tried when the first fails.
  if (mmioAscend(file_, &chunk_, 0) != 0) {
    log(level_t::error, "redirect audio header data failed.");
  } else if (mmioAscend(file_, &riff_chunk_, 0) != 0) {
    log(level_t::info, "redirect audio data header failed.");
  }
  mmioClose(file_, 0);
  file_ = nullptr;
}

void sound_recorder_t::release_after_failure() {
  // Unlike close_device, it closes the file without ascending, so its chunk sizes are left as they
  // are.
  release_device();
  {
    std::lock_guard lock(file_mutex_);
    // Cleared here too, since release_device returns early when no device is open.
    taking_data_ = false;
  }
  if (file_ != nullptr) {
    mmioClose(file_, 0);
    file_ = nullptr;
  }
}

std::string sound_recorder_t::stop_and_upload() {
  const std::time_t start_time = environment_.now();
  // Cleared before taking recording_mutex_: record() holds that mutex until the poll loop sees the
  // flag down, so locking first would wait out the whole run limit.
  recording_.exchange(false);
  std::lock_guard lock(recording_mutex_);
  const std::string path = environment_.app_dir + file_name_;
  // No run yet (empty name) or a file that cannot be opened both give "".
  const std::optional<std::string> content = file_name_.empty() ? std::nullopt : read_whole_file(path);
  if (!content) {
    logger::log_format(environment_.log, level_t::error, "can't open wav file. %s, thread:%d", path.c_str(),
                       static_cast<int>(GetCurrentThreadId()));
    return {};
  }
  const std::time_t before_post = environment_.now();
  const std::string result = upload(*content);
  const std::time_t after_post = environment_.now();
  log(level_t::info, "get words:{%s}.", result);
  logger::log_format(environment_.log, level_t::info, "startTime:%d, mid1Time:%d, mid2Time:%d, endTime:%d.",
                     seconds_since_1970(start_time), seconds_since_1970(before_post), seconds_since_1970(after_post),
                     seconds_since_1970(environment_.now()));
  return result;
}

std::string sound_recorder_t::upload(const std::string& content) {
  namespace outbound = zorvik::outbound;
  const std::string boundary = multipart_boundary();
  outbound::request_t request;
  request.method = "POST";
  // Fixed port 5000 and path /transcribe on the configured server; url_host shapes the address for
  // the URL.
  request.url = "http://" + outbound::url_host(environment_.server_ip) + ":5000/transcribe";
  request.content_type = "multipart/form-data; boundary=" + boundary;
  // One form part named audio, carrying the recording's relative name as its filename and closed
  // by --boundary--.
  request.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"" + file_name_ +
                 "\"\r\nContent-Type: audio/wav\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  // Bounded by upload_deadline and max_upload_answer; the stop from quit_calls, when there is one,
  // lets a quit end the exchange.
  const auto answer = outbound::exchange(request, {upload_deadline, max_upload_answer},
                                        environment_.quit_calls ? environment_.quit_calls() : nullptr);
  // No answer and any status but 200 both count as a failure and give "".
  if (!answer || answer.status != 200) {
    log(level_t::error, "file upload failed. %s", environment_.app_dir + file_name_);
    outbound::log_cause(environment_.log, level_t::error, request, outbound::cause_of(answer));
    return {};
  }
  log(level_t::info, "file upload success.");
  return recognised_text(answer.body);
}

void run_recorder_worker(HANDLE exit_event, const std::function<sound_recorder_t&()>& recorder) {
  // Ticks every 1000 ms; a signalled event or a failed wait both differ from WAIT_TIMEOUT and end
  // the loop, and record() blocks this thread for the whole run.
  while (WaitForSingleObject(exit_event, 1000) == WAIT_TIMEOUT) {
    if (recorder().recording()) recorder().record();
  }
}

#pragma once
// The voice recorder: a page arms it, the application's recorder thread records from the default
// input into "recordfile/<stamp>.wav", and the page's stop sends the file to the café server's
// speech-to-text service and answers with the recognised text.
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/outbound_http.h"
#include "platform/audio/mmio.h"
#include "platform/audio/wave_in.h"
#include "platform/win/core/handles.h"

class sound_recorder_t {
public:
  // What the recorder takes from its surroundings.
  struct environment_t {
    logger::log_callback_t log;
    std::string server_ip;
    std::string app_dir;  // ends in "/"
    std::function<std::time_t()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // A run ends by itself after this long (polled every 100 ms).
    std::chrono::milliseconds recording_limit = std::chrono::seconds(30);
    // The stop a quit requests of the upload made now; none when empty or null.
    std::function<zorvik::outbound::stop_t*()> quit_calls;
  };

  // The process's one recorder, made from the application core on first use (olvane_app.cpp).
  static sound_recorder_t& instance();
  // The process's one recorder, made with `make_environment` on the first call. Never destroyed:
  // the recorder thread may still use it while statics are destroyed.
  static sound_recorder_t& make_instance(const std::function<environment_t()>& make_environment);
  // The environment of the process's recorder: the executable's folder, the real clock, and a
  // run limit of 30 s (tests that stop the program during a run shorten it with
  // ZORVIK_TEST_RECORDING_LIMIT_MS).
  static environment_t process_environment(logger::log_callback_t log, std::string server_ip,
                                           std::function<zorvik::outbound::stop_t*()> quit_calls);

  explicit sound_recorder_t(environment_t environment);
  ~sound_recorder_t();
  sound_recorder_t(const sound_recorder_t&) = delete;
  sound_recorder_t& operator=(const sound_recorder_t&) = delete;

  // Arms the recorder: the recorder thread starts a run at its next tick.
  void start();
  bool recording() const;

  // One recording run: "SUCCESS" or "FAILED".
  std::string record();
  bool open_device();
  void close_device();
  static void on_wave_in(HWAVEIN device, unsigned int message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  // Ends a recording and returns the recognised text ("" when none or anything failed).
  std::string stop_and_upload();

  // "recordfile/<stamp>.wav" of the latest recording; "" before the first.
  std::string file_name() const;

private:
  static constexpr unsigned int buffer_bytes = 176400;
  static constexpr std::chrono::milliseconds poll_interval{100};

  void log(logger::level_t level, const char* format, const std::string& text = {}) const;
  bool open_input();
  bool create_wave_file();
  bool queue_buffers();
  void poll_until_stopped();
  // Stops the device, takes back its buffers and closes it; no log.
  void release_device();
  void finalise_file();
  // What a failed start leaves open goes before the next try.
  void release_after_failure();
  void store(WAVEHDR* header);
  std::string upload(const std::string& content);

  std::atomic<bool> recording_{false};
  HWAVEIN device_ = nullptr;
  WAVEFORMATEX format_;
  std::array<WAVEHDR, 3> headers_{};
  std::array<std::vector<char>, 3> buffers_;
  HMMIO file_ = nullptr;
  MMIOINFO file_info_{};
  MMCKINFO chunk_{};
  MMCKINFO riff_chunk_{};
  std::string file_name_;
  mutable std::mutex flag_mutex_;
  mutable std::mutex recording_mutex_;
  environment_t environment_;
  // Guards the file against the device callback; no data is taken once the file is closing.
  std::mutex file_mutex_;
  bool taking_data_ = false;
};

// The recorder thread's loop: a tick a second until `exit_event` is set (or the wait fails);
// each tick that finds `recorder()` armed runs a recording.
void run_recorder_worker(HANDLE exit_event, const std::function<sound_recorder_t&()>& recorder);

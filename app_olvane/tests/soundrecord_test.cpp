// The voice recorder on the fake capture device, with an injected clock and a stand-in speech
// service on 127.0.0.1:5000.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <numeric>
#include <thread>

#include "app_olvane/soundrecord.h"
#include "platform/audio/fake/fake_capture.h"
#include "platform/win/core/named_objects.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_speech_service.h"
#include "tests/support/hostile_server.h"
#include "tests/support/small_stack.h"
#include "tests/support/time_scale.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/wav_bytes.h"

namespace {

using level_t = logger::level_t;

// The byte count the tests treat as one second of capture; the first test feeds one of these plus
// 1000 bytes.
constexpr std::size_t one_second = 176400;

// 03:04:05 on 2 January 2024, local time.
std::time_t fixed_time() {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are 2024 and January; tm_isdst -1
  // lets mktime decide daylight saving itself.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Bytes count up from `seed` and wrap past 255, so different seeds give different content at the
// same length.
std::vector<std::uint8_t> sample_bytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

class sound_recorder_test : public testing::Test {
 protected:
  sound_recorder_t::environment_t environment() { return environment(log); }
  // The log callback, the speech service's address, the folder with a trailing slash, a clock
  // reading `now`, and a pause hook.
  sound_recorder_t::environment_t environment(test_support::captured_log_t& into) {
    return {into.callback(), "127.0.0.1", folder.path().string() + "/", [this] { return now.load(); },
            [this](std::chrono::milliseconds pause) {
              // Every pause is counted but only takes real time while real_pauses is set, so
              // record_to_the_poll_limit runs its 300 polls at once.
              ++sleeps;
              if (real_pauses) std::this_thread::sleep_for(pause);
            }};
  }

  // A recording that ends by itself after the poll limit, the sleeps taking no time.
  void record_to_the_poll_limit(sound_recorder_t& recorder) {
    recorder.start();
    // An ASSERT in a helper returns only from the helper, so the calling test goes on after a
    // failure here.
    ASSERT_EQ(recorder.record(), "SUCCESS");
  }

  // A recording of `fed` stopped by the page once the device has delivered it all; the polls
  // take their real time meanwhile.
  std::string record_and_stop(sound_recorder_t& recorder, const std::vector<std::uint8_t>& fed) {
    // Real pauses let the record loop on the other thread wait for the device between polls.
    real_pauses = true;
    recorder.start();
    std::future<std::string> run = std::async(std::launch::async, [&] { return recorder.record(); });
    while (capture.open_streams() == 0) std::this_thread::yield();
    capture.feed(fed);
    capture.wait_until_read();
    // Stopping on this thread ends the record loop, whose result is read afterwards.
    const std::string text = recorder.stop_and_upload();
    EXPECT_EQ(run.get(), "SUCCESS");
    real_pauses = false;
    return text;
  }

  std::string recorded_file(const std::string& name) const { return folder.read_file(name); }

  test_support::temp_app_dir folder;
  test_support::captured_log_t log;
  audio::fake_capture capture;
  test_support::fake_speech_service speech;
  // Atomic, since the clock and pause hooks run on the recording thread in record_and_stop and in
  // the worker test.
  std::atomic<std::time_t> now{fixed_time()};
  std::atomic<int> sleeps{0};
  std::atomic<bool> real_pauses{false};
};

TEST_F(sound_recorder_test, a_stopped_recording_is_uploaded_with_the_header_bytes_and_everything_recorded) {
  ASSERT_TRUE(speech.listening());
  sound_recorder_t recorder(environment());
  const std::vector<std::uint8_t> fed = sample_bytes(one_second + 1000, 7);
  EXPECT_EQ(record_and_stop(recorder, fed), "recognised");

  // The name is the fixed time's year, month, day, hour, minute and second with no zero padding:
  // 2024, 1, 2, 3, 4, 5 give 202412345.
  EXPECT_EQ(recorder.file_name(), "recordfile/202412345.wav");
  const std::string expected = test_support::recorder_wav_header(static_cast<std::uint32_t>(fed.size())) + std::string(fed.begin(), fed.end());
  EXPECT_EQ(recorded_file(recorder.file_name()), expected);
  // The folder is open to its owner only, 0700, and the file 0600.
  EXPECT_EQ(std::filesystem::status(folder.file("recordfile")).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(folder.file(recorder.file_name())).permissions(), std::filesystem::perms(0600));
  // One upload with one part named audio, carrying the file name, audio/wav and exactly the file's
  // bytes.
  const auto uploads = speech.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].size(), 1u);
  EXPECT_EQ(uploads[0][0].name, "audio");
  EXPECT_EQ(uploads[0][0].filename, "recordfile/202412345.wav");
  EXPECT_EQ(uploads[0][0].content_type, "audio/wav");
  EXPECT_EQ(uploads[0][0].content, expected);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(capture.open_streams(), 0);
  EXPECT_TRUE(log.has(level_t::info, "get words:{recognised}."));
}

TEST_F(sound_recorder_test, a_recording_left_running_ends_after_three_hundred_polls) {
  sound_recorder_t recorder(environment());
  record_to_the_poll_limit(recorder);
  // 300 pauses and nothing fed, so the file is only a header for 0 bytes.
  EXPECT_EQ(sleeps, 300);
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(recorded_file(recorder.file_name()), test_support::recorder_wav_header(0));
  for (const char* line : {"************************", "Tip: record start", "record finish", "close device success."})
    EXPECT_TRUE(log.has(level_t::info, line)) << line;
  EXPECT_TRUE(log.has(level_t::error, "record sound success."));
}

TEST_F(sound_recorder_test, a_stop_before_the_worker_tick_uploads_the_previous_recording) {
  sound_recorder_t recorder(environment());
  // Before any recording there is no file: the log line shows the folder with no file name after
  // it, and nothing is uploaded.
  EXPECT_EQ(recorder.stop_and_upload(), "");
  EXPECT_TRUE(log.contains("can't open wav file. " + folder.path().string() + "/, thread:"));
  EXPECT_TRUE(speech.uploads().empty());

  record_to_the_poll_limit(recorder);
  // The clock moves 60 seconds on and start arms a new recording, yet stopping at once uploads the
  // file named at the fixed time, left by the previous recording.
  now = now + 60;
  recorder.start();
  EXPECT_EQ(recorder.stop_and_upload(), "recognised");
  EXPECT_FALSE(recorder.recording());
  ASSERT_EQ(speech.uploads().size(), 1u);
  EXPECT_EQ(speech.uploads()[0][0].filename, "recordfile/202412345.wav");
}

TEST_F(sound_recorder_test, two_recordings_in_one_second_share_one_name_and_the_second_replaces_the_first) {
  sound_recorder_t recorder(environment());
  record_and_stop(recorder, sample_bytes(5000, 1));
  const std::vector<std::uint8_t> second = sample_bytes(3000, 9);
  record_and_stop(recorder, second);
  EXPECT_EQ(recorder.file_name(), "recordfile/202412345.wav");
  // One file in the folder, holding the second recording's bytes after a header for 3000.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("recordfile")), {}), 1);
  EXPECT_EQ(recorded_file(recorder.file_name()), test_support::recorder_wav_header(3000) + std::string(second.begin(), second.end()));
}

TEST_F(sound_recorder_test, failed_starts_log_keep_the_flag_and_leave_nothing_open) {
  struct failure_case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  };
  const failure_case cases[] = {
      {"no input device", [this] { capture.set_present(false); }, "open sound device failed."},
      {"no file",
       [this] {
         capture.set_present(true);
         // A file named recordfile stands where the folder has to be made.
         folder.write_file("recordfile", "a file, not a folder");
       },
       "create sound file failed."},
  };
  for (const auto& c : cases) {
    c.arrange();
    sound_recorder_t recorder(environment());
    recorder.start();
    // Asked twice, each call fails anew; the recording flag stays set and no stream is left open.
    EXPECT_EQ(recorder.record(), "FAILED") << c.name;
    EXPECT_EQ(recorder.record(), "FAILED") << c.name;
    EXPECT_TRUE(log.has(level_t::error, c.line)) << c.name;
    EXPECT_TRUE(log.has(level_t::error, "init device failed.")) << c.name;
    EXPECT_TRUE(recorder.recording()) << c.name;
    EXPECT_EQ(capture.open_streams(), 0) << c.name;
  }
}

TEST_F(sound_recorder_test, answers_other_than_a_text_member_give_the_empty_text) {
  struct answer_case {
    int status;
    std::string body;
    bool logs_failure;
  };
  // A 500 status logs the upload failure; 200 answers that are not JSON, give a number for text or
  // are an array fail without that line; all give empty text and an empty words line.
  const answer_case cases[] = {{500, R"({"text":"x"})", true},
                               {200, "not json", false},
                               {200, R"({"text":5})", false},
                               {200, R"(["text"])", false}};
  // The failure line names the folder followed by the file.
  const std::string failure_line = "file upload failed. " + folder.path().string() + "/recordfile/202412345.wav";
  for (const auto& c : cases) {
    // A fresh log per case, so one case's lines are not seen in the next.
    test_support::captured_log_t case_log;
    sound_recorder_t recorder(environment(case_log));
    record_to_the_poll_limit(recorder);
    speech.answer(c.status, c.body);
    EXPECT_EQ(recorder.stop_and_upload(), "") << c.body;
    EXPECT_EQ(case_log.has(level_t::error, failure_line), c.logs_failure) << c.body;
    EXPECT_TRUE(case_log.has(level_t::info, "get words:{}.")) << c.body;
  }
}

// The service's answer is read within the JSON depth limit, on whatever stack the upload runs.
TEST_F(sound_recorder_test, an_answer_nested_past_the_limit_gives_the_empty_text_on_a_small_stack) {
  std::string objects;
  // 999 objects, each the text member of the one outside it, the innermost text "x" lying 999
  // levels deep.
  for (int level = 0; level < 999; ++level) objects += R"({"text":)";
  objects += R"("x")" + std::string(999, '}');
  // 999 nested arrays, the nested objects, and 60,000 open braces never closed.
  for (const std::string& body : {std::string(999, '[') + std::string(999, ']'), objects, std::string(60'000, '{')}) {
    test_support::captured_log_t case_log;
    sound_recorder_t recorder(environment(case_log));
    record_to_the_poll_limit(recorder);
    speech.answer(200, body);
    // The upload and the reading of its answer run on a small stack and must end with empty text
    // rather than overflow it.
    EXPECT_EQ(test_support::run_on_small_stack([&] { return recorder.stop_and_upload(); }), "") << body.substr(0, 20);
    EXPECT_TRUE(case_log.has(level_t::info, "get words:{}.")) << body.substr(0, 20);
  }
}

// The upload, on the GUI thread, ends by its deadline whatever the service does.
TEST_F(sound_recorder_test, a_misbehaving_service_fails_the_upload_by_its_deadline_with_the_cause) {
  using test_support::hostile_t;
  const struct {
    hostile_t behaviour;
    const char* cause;
  } cases[] = {{hostile_t::trickle_body, "time-out"}, {hostile_t::endless_chunked, "size"}, {hostile_t::drop, "connection dropped"}};
  for (const auto& c : cases) {
    test_support::hostile_server service(c.behaviour, nullptr, std::chrono::milliseconds(100), "127.0.0.2",
                                         test_support::fake_speech_service::port);
    test_support::captured_log_t case_log;
    auto settings = environment(case_log);
    settings.server_ip = "127.0.0.2";
    sound_recorder_t recorder(settings);
    record_to_the_poll_limit(recorder);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(recorder.stop_and_upload(), "") << c.cause;
    // The whole upload must end within the scaled 18 seconds, and its error line names the URL and
    // the cause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::scaled(std::chrono::seconds(18))) << c.cause;
    EXPECT_TRUE(case_log.has(level_t::error, "POST http://127.0.0.2:5000/transcribe: " + std::string(c.cause) + "."))
        << c.cause;
  }
}

TEST(sound_recorder_upload_test, an_empty_server_address_fails_the_upload) {
  test_support::temp_app_dir folder;
  test_support::captured_log_t log;
  audio::fake_capture capture;
  // An empty address and a pause hook that never waits.
  sound_recorder_t recorder({log.callback(), "", folder.path().string() + "/", [] { return fixed_time(); },
                             [](std::chrono::milliseconds) {}});
  recorder.start();
  ASSERT_EQ(recorder.record(), "SUCCESS");
  EXPECT_EQ(recorder.stop_and_upload(), "");
  EXPECT_TRUE(log.contains("file upload failed. "));
}

TEST_F(sound_recorder_test, the_worker_records_when_armed_and_ends_when_the_exit_event_is_set) {
  real_pauses = true;
  sound_recorder_t recorder(environment());
  // A manual-reset event that starts unset; the worker runs until it is set.
  HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The worker reaches the recorder through the lambda; start arms it, and the worker opens the
  // device.
  std::thread worker([&] { run_recorder_worker(exit_event, [&]() -> sound_recorder_t& { return recorder; }); });
  recorder.start();
  while (capture.open_streams() == 0) std::this_thread::yield();
  capture.feed(sample_bytes(4000, 3));
  capture.wait_until_read();
  EXPECT_EQ(recorder.stop_and_upload(), "recognised");
  // Setting the event ends the worker; the handle is closed only after join, so it stays valid
  // while the worker waits on it.
  SetEvent(exit_event);
  worker.join();
  CloseHandle(exit_event);
  // One armed recording gives one device open and one upload.
  EXPECT_EQ(capture.opens(), 1);
  EXPECT_EQ(speech.uploads().size(), 1u);
}

}  // namespace

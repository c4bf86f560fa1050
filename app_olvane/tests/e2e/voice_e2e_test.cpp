// Voice recording in the running olvane: alsa-lib's "default" device is its file plugin reading
// a FIFO the test feeds at the pace of real audio, and the speech service is a stand-in on the
// café server's address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "app_olvane/tests/e2e/olvane_run.h"
#include "tests/support/fake_speech_service.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_count.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_bytes.h"

namespace olvane_e2e {
namespace {

namespace fs = std::filesystem;

// The byte at `offset` of the fed stream: a running pattern.
char fed_byte(std::size_t offset) { return static_cast<char>((offset * 7) % 251); }

std::string fed_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t offset = 0; offset < count; ++offset) bytes[offset] = fed_byte(offset);
  return bytes;
}

// Writes the pattern into a FIFO at about 176,400 bytes a second, one capture period at a time.
// The file plugin fills a period from one read of the FIFO and leaves whatever a short read did
// not cover as it was, so the FIFO only ever holds whole periods: 1102 frames, the period
// alsa-lib chooses for the layer's 100 ms latency over the "null" slave.
class audio_feed {
 public:
  static constexpr std::size_t period_bytes = 1102 * 4;

  explicit audio_feed(const fs::path& fifo) {
    ::mkfifo(fifo.c_str(), 0600);
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    room_ = static_cast<std::size_t>(::fcntl(fd_, F_GETPIPE_SZ)) / 2;
    thread_ = std::thread([this] { run(); });
  }
  ~audio_feed() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  audio_feed(const audio_feed&) = delete;
  audio_feed& operator=(const audio_feed&) = delete;

  // The bytes the reader of the FIFO has taken so far.
  std::size_t taken() const {
    const std::size_t written = written_;
    int queued = 0;
    ::ioctl(fd_, FIONREAD, &queued);
    return written > static_cast<std::size_t>(queued) ? written - static_cast<std::size_t>(queued) : 0;
  }

 private:
  void run() {
    std::string period(period_bytes, '\0');
    for (auto next = std::chrono::steady_clock::now(); !stop_; next += 25ms) {
      if (written_ - taken() + period_bytes <= room_) write_period(period);
      std::this_thread::sleep_until(next + 25ms);
    }
  }
  // A period written whole: the FIFO has room for it, and the reader never sees part of it.
  void write_period(std::string& period) {
    for (std::size_t index = 0; index < period.size(); ++index) period[index] = fed_byte(written_ + index);
    const ssize_t put = ::write(fd_, period.data(), period.size());
    if (put > 0) written_ += static_cast<std::size_t>(put);
  }

  int fd_ = -1;
  std::size_t room_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class voice_e2e_test : public olvane_test {
 protected:
  // Makes alsa-lib's "default" device read the FIFO the feed writes.
  void feed_the_default_device() {
    const fs::path fifo = folder->root() / "audio.fifo";
    std::ofstream(folder->root() / "home" / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n"
                                                        << "  file \"/dev/null\"\n  infile \"" << fifo.string()
                                                        << "\"\n  format \"raw\"\n}\n";
    feed = std::make_unique<audio_feed>(fifo);
  }

  // start_sound_record, a recording until the device has taken two seconds of the feed,
  // stop_sound_record; the stop's reply.
  Json::Value record_for_two_seconds() {
    const std::size_t before = feed->taken();
    const std::size_t started = recordings_started();
    EXPECT_EQ(parsed(call("start_sound_record", "{}"))["code"], 0);
    EXPECT_TRUE(test_support::wait_until([&] { return recordings_started() > started; }, 60s)) << "no new recording";
    EXPECT_TRUE(test_support::wait_until([&] { return feed->taken() >= before + 2 * 176400; }, 60s));
    return parsed(call("stop_sound_record", "{}"));
  }

  // How many recordings the log tells of; a second recording of one test logs its start again.
  std::size_t recordings_started() const {
    return test_support::count_of(folder->log(), "Tip: record start");
  }

  test_support::fake_speech_service speech;
  std::unique_ptr<audio_feed> feed;
};

TEST_F(voice_e2e_test, a_spoken_request_reaches_the_speech_service_and_its_text_reaches_the_page) {
  ASSERT_TRUE(speech.listening());
  feed_the_default_device();
  start_until_loaded();
  const Json::Value reply = record_for_two_seconds();
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"], "recognised");

  const auto uploads = speech.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].size(), 1u);
  const httplib::MultipartFormData& item = uploads[0][0];
  EXPECT_EQ(item.name, "audio");
  EXPECT_TRUE(std::regex_match(item.filename, std::regex(R"(recordfile/\d+\.wav)"))) << item.filename;
  EXPECT_EQ(item.content_type, "audio/wav");
  ASSERT_GT(item.content.size(), 46u);
  const std::string data = item.content.substr(46);
  EXPECT_EQ(item.content.substr(0, 46), test_support::recorder_wav_header(static_cast<std::uint32_t>(data.size())));
  EXPECT_GE(data.size(), 176400u) << "about two seconds were recorded";
  EXPECT_LE(data.size(), feed->taken());
  EXPECT_TRUE(data == fed_bytes(data.size())) << "the recording is the start of the feed, unchanged";
  EXPECT_TRUE(fs::exists(folder->exe_dir() / item.filename)) << "recordings stay on disk";
}

TEST_F(voice_e2e_test, a_stop_without_a_recording_answers_empty_and_a_repeated_stop_uploads_the_same_again) {
  feed_the_default_device();
  start_until_loaded();
  const Json::Value nothing = parsed(call("stop_sound_record", "{}"));
  EXPECT_EQ(nothing["code"], 0);
  EXPECT_EQ(nothing["data"], "");
  EXPECT_TRUE(speech.uploads().empty());

  EXPECT_EQ(record_for_two_seconds()["data"], "recognised");
  EXPECT_EQ(parsed(call("stop_sound_record", "{}"))["data"], "recognised");
  const auto uploads = speech.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_EQ(uploads[0].size(), 1u);
  ASSERT_EQ(uploads[1].size(), 1u);
  EXPECT_EQ(uploads[1][0].filename, uploads[0][0].filename);
  EXPECT_TRUE(uploads[1][0].content == uploads[0][0].content);
}

TEST_F(voice_e2e_test, answers_without_a_text_give_the_page_the_empty_text) {
  feed_the_default_device();
  start_until_loaded();
  for (const auto& [status, body] : {std::pair{500, std::string(R"({"text":"x"})")}, {200, std::string("not json")}}) {
    speech.answer(status, body);
    const Json::Value reply = record_for_two_seconds();
    EXPECT_EQ(reply["code"], 0) << body;
    EXPECT_EQ(reply["data"], "") << body;
  }
  EXPECT_TRUE(wait_for_log("file upload failed. "));
  EXPECT_TRUE(wait_for_log("get words:{}."));
}

TEST_F(voice_e2e_test, without_a_device_every_tick_logs_the_failure_until_the_stop) {
  start_until_loaded();
  EXPECT_EQ(parsed(call("start_sound_record", "{}"))["code"], 0);
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        const std::string log = folder->log();
        std::size_t count = 0;
        for (auto at = log.find("init device failed."); at != std::string::npos;
             at = log.find("init device failed.", at + 1))
          ++count;
        return count >= 2;
      },
      30s));
  EXPECT_TRUE(log_has("error", "open sound device failed."));
  const Json::Value reply = parsed(call("stop_sound_record", "{}"));
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"], "");
  EXPECT_TRUE(speech.uploads().empty());
}

TEST_F(voice_e2e_test, sigterm_during_a_recording_ends_the_program_once_the_run_has_finished) {
  // A run that ends by itself after 5 s instead of 30 s: the program still ends only after it.
  const test_support::scoped_env short_runs("ZORVIK_TEST_RECORDING_LIMIT_MS", "5000");
  feed_the_default_device();
  olvane_process& program = start_until_loaded();
  EXPECT_EQ(parsed(call("start_sound_record", "{}"))["code"], 0);
  ASSERT_TRUE(wait_for_log("Tip: record start"));
  program.signal(SIGTERM);
  EXPECT_TRUE(program.wait_exit(60s).has_value());
  EXPECT_TRUE(wait_for_log("record finish", 1s)) << "the run finished before the program ended";
}

}  // namespace
}  // namespace olvane_e2e

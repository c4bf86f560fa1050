// A log file on a full disk: lines written while it is full are kept or counted, across the
// change of day and at exit, and logging resumes once there is space again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "cpp_lib/framework/logger.h"
#include "cpp_lib/framework/task_pool.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/manual_clock.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_app_dir.h"

namespace {

using logger::level_t;

// A disk that is full until free() is called.
class full_disk {
 public:
  virtual ~full_disk() = default;
  virtual void free() = 0;
};

// The files of this process may not grow (EFBIG): works for any user.
class file_size_limited : public full_disk {
 public:
  explicit file_size_limited(const std::filesystem::path& log_file)
      : limit_(std::make_unique<test_support::file_size_limit>(std::filesystem::file_size(log_file))) {}
  void free() override { limit_.reset(); }

 private:
  std::unique_ptr<test_support::file_size_limit> limit_;
};

// A small tmpfs under the log folder filled up by another file (ENOSPC).
class filled_tmpfs : public full_disk {
 public:
  explicit filled_tmpfs(std::filesystem::path filler) : filler_(std::move(filler)) {
    std::ofstream out(filler_, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  void free() override { std::filesystem::remove(filler_); }

 private:
  std::filesystem::path filler_;
};

struct disk_case {
  const char* what;
  bool needs_tmpfs;
  friend void PrintTo(const disk_case& c, std::ostream* out) { *out << c.what; }
};

class log_on_full_disk_test : public test_support::app_dir_test, public ::testing::WithParamInterface<disk_case> {
 protected:
  void SetUp() override {
    if (GetParam().needs_tmpfs) {
      tmpfs = std::make_unique<test_support::small_tmpfs>(app_dir.file("log"), 256 << 10);
      if (!tmpfs->mounted()) GTEST_SKIP() << "the full tmpfs " << test_support::small_tmpfs::why_not;
    }
    clock = std::make_unique<test_support::manual_clock>("CST-8", 2026, 12, 12, 8, 0, 0);
    channel = std::make_unique<logger::logger_t>();
    pool = std::make_unique<task::task_pool_t>(logger::make_log_callback(*channel));
    file = std::make_unique<logger::sink::per_day_file_t>(*channel, *pool, "app_cashier");
  }
  void TearDown() override {
    file.reset();
    pool.reset();
    channel.reset();
  }
  std::unique_ptr<full_disk> fill_disk() {
    if (GetParam().needs_tmpfs) return std::make_unique<filled_tmpfs>(app_dir.file("log/filler"));
    return std::make_unique<file_size_limited>(log_path());
  }
  // Writes "before" out, fills the disk and writes `lines` lines "while full <n>"; the full disk.
  std::unique_ptr<full_disk> write_while_full(int lines) {
    channel->write(level_t::info, "before");
    logger::sink::flush_all_per_day_files();
    auto disk = fill_disk();
    for (int number = 0; number < lines; ++number) channel->write(level_t::info, "while full " + std::to_string(number));
    return disk;
  }
  std::filesystem::path log_path() const { return app_dir.file("log/app_cashier-20261212.log"); }
  std::string log_text() const { return app_dir.read_file("log/app_cashier-20261212.log"); }

  std::unique_ptr<test_support::small_tmpfs> tmpfs;
  std::unique_ptr<test_support::manual_clock> clock;
  std::unique_ptr<logger::logger_t> channel;
  std::unique_ptr<task::task_pool_t> pool;
  std::unique_ptr<logger::sink::per_day_file_t> file;
};

TEST_P(log_on_full_disk_test, logging_resumes_once_there_is_space_and_one_line_counts_the_lost_lines) {
  constexpr int written_while_full = 5000;  // some 250 kB: more than is kept for a retry
  auto disk = write_while_full(written_while_full);
  logger::sink::flush_all_per_day_files();
  disk->free();

  channel->write(level_t::error, "after space returned");
  logger::sink::flush_all_per_day_files();
  const std::string text = log_text();
  EXPECT_NE(text.find("[info] before\n"), std::string::npos);
  EXPECT_NE(text.find("[error] after space returned\n"), std::string::npos) << "logging never resumed";

  const std::regex lost_line(R"(\[error\] (\d+) log lines lost: writing app_cashier-20261212\.log failed \([^)]+\)\n)");
  std::smatch lost;
  ASSERT_TRUE(std::regex_search(text, lost, lost_line)) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  const int lost_lines = std::stoi(lost[1]);
  EXPECT_GT(lost_lines, 0);
  EXPECT_LT(text.find(lost[0]), text.find("after space returned")) << "counted before the next line";

  // Every line is whole, and every line written while full is either in the file or counted.
  int kept = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[2026-12-12 08:00:00\] \[(info|error)\] [^\[]+)"))) << line;
    kept += line.find("while full ") != std::string::npos;
  }
  EXPECT_EQ(kept + lost_lines, written_while_full);
}

// The lines of one file: how many hold "while full ", and the count of its lost-lines line (0 when none).
struct counted_lines {
  int kept = 0;
  int lost = 0;
};
counted_lines count_lines(const std::string& text) {
  counted_lines counted;
  std::istringstream lines(text);
  const std::regex lost_line(R"(.*\[error\] (\d+) log lines lost: writing .* failed \(.+\))");
  for (std::string line; std::getline(lines, line);) {
    counted.kept += line.find("while full ") != std::string::npos;
    if (std::smatch lost; std::regex_match(line, lost, lost_line)) counted.lost += std::stoi(lost[1]);
  }
  return counted;
}

// What `work` writes to stderr, through a pipe: a file would meet the full disk too.
std::string stderr_of(const std::function<void()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  work();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string said;
  char block[4096];
  for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) said.append(block, static_cast<size_t>(got));
  ::close(ends[0]);
  return said;
}

TEST_P(log_on_full_disk_test, lines_held_at_midnight_go_into_the_next_days_file_with_their_count) {
  constexpr int written_while_full = 5000;
  auto disk = write_while_full(written_while_full);
  pool->start();
  test_support::advance_and_run(*clock, *pool, std::chrono::hours(16));  // midnight: the next day's file
  disk->free();
  channel->write(level_t::info, "after space returned");
  logger::sink::flush_all_per_day_files();

  const std::string next_day = app_dir.read_file("log/app_cashier-20261213.log");
  EXPECT_NE(next_day.find("after space returned"), std::string::npos);
  const counted_lines day_one = count_lines(log_text());
  const counted_lines day_two = count_lines(next_day);
  EXPECT_GT(day_two.kept, 0) << "the held lines moved to the next day's file";
  EXPECT_EQ(day_one.kept + day_two.kept + day_one.lost + day_two.lost, written_while_full);
}

TEST_P(log_on_full_disk_test, lines_that_cannot_be_written_at_exit_are_counted_on_stderr) {
  constexpr int written_while_full = 5000;
  auto disk = write_while_full(written_while_full);
  const std::string said = stderr_of([&] {
    logger::sink::flush_all_per_day_files_for_exit();
    file.reset();  // reports nothing twice
  });
  const std::regex lost_line(
      R"(\[2026-12-12 08:00:00\] \[error\] (\d+) log lines lost: writing app_cashier-20261212\.log failed \([^)]+\)\n)");
  std::smatch lost;
  ASSERT_TRUE(std::regex_match(said, lost, lost_line)) << said;
  EXPECT_EQ(count_lines(log_text()).kept + std::stoi(lost[1]), written_while_full);
}

INSTANTIATE_TEST_SUITE_P(disks, log_on_full_disk_test,
                         ::testing::Values(disk_case{"file_size_limit", false}, disk_case{"tmpfs", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

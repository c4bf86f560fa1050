/*
 * Tests the logger. A per-day file sink runs on a task pool driven by a manual clock, so its
 * flushes and midnight rotations happen only when advance_and_run moves time on. Other tests cover
 * sink ids and their order, verbosity read from config.ini, time stamps that follow the local time
 * zone, lost lines reported on stderr at process exit, level names, and the placeholder rules of
 * log_format. Each test uses a temporary app folder that holds the log and config files.
 */
#include "cpp_lib/framework/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <vector>

#include "cpp_lib/framework/task_pool.h"
#include "tests/support/manual_clock.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"

namespace {

using namespace std::chrono_literals;
using logger::level_t;
using test_support::advance_and_run;

// A channel with a per-day file "app_cashier" on a started pool, on a manual clock.
class per_day_file_test : public test_support::app_dir_test {
 protected:
  // The previous clock is destroyed before the next one is created, so two manual clocks never
  // exist together.
  void start_at(int hour, int minute, int second) {
    clock.reset();
    clock = std::make_unique<test_support::manual_clock>("CST-8", 2026, 12, 12, hour, minute, second);
    channel = std::make_unique<logger::logger_t>();
    pool = std::make_unique<task::task_pool_t>(logger::make_log_callback(*channel));
    file = std::make_unique<logger::sink::per_day_file_t>(*channel, *pool, "app_cashier");
    // The pool starts only after the file sink has scheduled its tasks on it.
    pool->start();
  }
  // Stops everything, which closes and so flushes the files.
  void shut_down() {
    // Stopping first joins the worker, so no flush or rotation task is running while the sink is
    // destroyed.
    pool->stop();
    file.reset();
    pool.reset();
    channel.reset();
  }
  std::string log_file(const std::string& date) { return app_dir.read_file("log/app_cashier-" + date + ".log"); }

  std::unique_ptr<test_support::manual_clock> clock;
  std::unique_ptr<logger::logger_t> channel;
  std::unique_ptr<task::task_pool_t> pool;
  std::unique_ptr<logger::sink::per_day_file_t> file;
};

TEST_F(per_day_file_test, WritesTheLineFormatByteForByteAndFlushesEvery10s) {
  start_at(11, 40, 5);
  channel->write(level_t::info, "pc_shutdown(1)");
  // 11:40:05.999 still stamps as 11:40:05.
  clock->advance(999ms);  // the time is cut to whole seconds
  channel->write(level_t::error, "\xce\xb4\xd5\xd2\xb5\xbd browser\nsecond line");
  // The clock now reads 11:40:14.999, and the flush due at 11:40:15 has not yet run.
  advance_and_run(*clock, *pool, 9s);
  EXPECT_EQ(log_file("20261212"), "");  // buffered until the flush task runs
  advance_and_run(*clock, *pool, 1s);
  const std::string first_lines =
      "[2026-12-12 11:40:05] [info] pc_shutdown(1)\n"
      "[2026-12-12 11:40:05] [error] \xce\xb4\xd5\xd2\xb5\xbd browser\nsecond line\n";
  EXPECT_EQ(log_file("20261212"), first_lines);
  channel->write(level_t::warning, "later");  // at 11:40:15.999
  // The flush ran late, at 11:40:15.999, and its next run counts 10 s from then. So at
  // 11:40:25.998 the file is unchanged, and only the extra 1 ms reaches 11:40:25.999.
  advance_and_run(*clock, *pool, 10s - 1ms);
  EXPECT_EQ(log_file("20261212"), first_lines);
  advance_and_run(*clock, *pool, 1ms);
  EXPECT_EQ(log_file("20261212"), first_lines + "[2026-12-12 11:40:15] [warning] later\n");
}

TEST_F(per_day_file_test, RotatesAtLocalMidnightAndEveryDayAfter) {
  start_at(23, 59, 50);
  channel->write(level_t::info, "day one");
  // This reaches 23:59:59.999, so the second line still belongs to day one.
  advance_and_run(*clock, *pool, 10s - 1ms);
  channel->write(level_t::info, "still day one");
  // Lines buffered before midnight land in the old day's file. Lines written afterwards go to the
  // new file.
  advance_and_run(*clock, *pool, 1ms);  // 00:00:00: rotation (and flush)
  channel->write(level_t::info, "day two");
  advance_and_run(*clock, *pool, 24h);
  channel->write(level_t::info, "day three");
  shut_down();
  EXPECT_EQ(log_file("20261212"),
            "[2026-12-12 23:59:50] [info] day one\n[2026-12-12 23:59:59] [info] still day one\n");
  EXPECT_EQ(log_file("20261213"), "[2026-12-13 00:00:00] [info] day two\n");
  EXPECT_EQ(log_file("20261214"), "[2026-12-14 00:00:00] [info] day three\n");
}

TEST_F(per_day_file_test, AppendsToTheSameDaysFileAndCreatesTheFolderThisUsersAlone) {
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("log")));
  start_at(8, 0, 0);
  EXPECT_TRUE(std::filesystem::is_directory(app_dir.file("log")));
  // The folder is made when the sink is constructed, before any line is written, with mode 0700.
  // The file gets mode 0600.
  EXPECT_EQ(std::filesystem::status(app_dir.file("log")).permissions(), std::filesystem::perms(0700));
  const auto file = app_dir.file("log/app_cashier-20261212.log");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
  channel->write(level_t::info, "first run");
  shut_down();
  // Changing the mode between runs shows that appending to an existing file leaves its mode alone.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  start_at(9, 0, 0);
  channel->write(level_t::info, "second run");
  shut_down();
  EXPECT_EQ(log_file("20261212"), "[2026-12-12 08:00:00] [info] first run\n[2026-12-12 09:00:00] [info] second run\n");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640)) << "an existing file keeps its mode";
}

TEST_F(per_day_file_test, StopsTakingLinesAbove10MiB) {
  // Each line such as "[2026-12-12 08:00:00] [info] a\n" is 31 bytes. A file of exactly 10 MiB
  // still takes both lines, growing by 62 bytes. At one byte more it takes none.
  const std::uintmax_t limit = 10 * 1024 * 1024;
  for (std::uintmax_t size : {limit, limit + 1}) {
    app_dir.write_file("log/app_cashier-20261212.log", std::string(size, 'x'));
    start_at(8, 0, 0);
    channel->write(level_t::info, "a");
    channel->write(level_t::info, "b");  // the size on disk lags the buffer: still taken
    shut_down();
    auto grown = std::filesystem::file_size(app_dir.file("log/app_cashier-20261212.log")) - size;
    EXPECT_EQ(grown, size == limit ? 2 * 31u : 0u) << size;
  }
}

TEST_F(per_day_file_test, LinesAreDroppedWhileTheFileIsMissing) {
  start_at(8, 0, 0);
  // The file is removed after it was opened. The sink neither recreates it nor writes the line
  // anywhere.
  std::filesystem::remove(app_dir.file("log/app_cashier-20261212.log"));
  channel->write(level_t::info, "lost");
  shut_down();
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("log/app_cashier-20261212.log")));
}

TEST_F(per_day_file_test, ANewDaysFileThatCannotBeMadeIsMadeLaterWithTheLinesHeldMeanwhile) {
  start_at(23, 59, 50);
  const auto next_day = app_dir.file("log/app_cashier-20261213.log");
  // A folder at the new file's path makes its creation fail at midnight. The lines from then on
  // are held and written once the path is free.
  std::filesystem::create_directory(next_day);  // in the way of the new file
  advance_and_run(*clock, *pool, 10s);          // midnight
  channel->write(level_t::info, "held");
  advance_and_run(*clock, *pool, 10s);
  std::filesystem::remove(next_day);
  channel->write(level_t::info, "later");
  shut_down();
  EXPECT_EQ(log_file("20261213"), "[2026-12-13 00:00:00] [info] held\n[2026-12-13 00:00:10] [info] later\n");
}

// A FIFO at the day's file name is no log file: the channel never waits for a reader of it, and
// writes none of its lines there.
TEST_F(per_day_file_test, AFifoAtTheDaysFileNameIsNeverWaitedOn) {
  std::filesystem::create_directories(app_dir.file("log"));
  const auto fifo = app_dir.file("log/app_cashier-20261212.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The run is on another thread so that a blocking open of the FIFO shows up as a timeout instead
  // of a hung test.
  auto run = std::async(std::launch::async, [&] {
    start_at(8, 0, 0);
    channel->write(level_t::info, "dropped");
    shut_down();
  });
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the channel waited for a reader of the FIFO";
    // Opening a reader lets a writer blocked in open return, so the future can finish and the test
    // can end.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the waiting open go on
    run.wait();
    ::close(reader);
  }
  struct stat after {};
  ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

TEST_F(per_day_file_test, FlushAllWritesOutBufferedLinesAtOnce) {
  start_at(8, 0, 0);
  logger::sink::per_day_file_t second(*channel, *pool, "web");
  channel->write(level_t::info, "before quit");
  // One call writes out every per-day file sink. Both sinks on the channel got the same line.
  logger::sink::flush_all_per_day_files();
  const std::string line = "[2026-12-12 08:00:00] [info] before quit\n";
  EXPECT_EQ(log_file("20261212"), line);
  EXPECT_EQ(app_dir.read_file("log/web-20261212.log"), line);
}

struct verbose_case {
  const char* ini;  // nullptr: no config file
  bool debug_written;
};

TEST(logger, VerbosityFromConfigIni) {
  // Verbose output needs a "log" section with level set to 1 or true. A leading space in the value
  // is accepted, section and key names match in any case, but the value "TRUE" does not count.
  const verbose_case cases[] = {
      {nullptr, false},           {"[log]\n", false},          {"[log]\nlevel=0\n", false},
      {"[log]\nlevel=1\n", true}, {"[log]\nlevel=true\n", true}, {"[log]\nlevel= 1\n", true},
      {"[log]\nlevel=TRUE\n", false}, {"[LOG]\nLEVEL=1\n", true},
  };
  for (const auto& c : cases) {
    test_support::temp_app_dir dir;
    if (c.ini) dir.write_file("config/config.ini", c.ini);
    logger::logger_t channel;
    std::vector<std::string> lines;
    channel.add_sink([&](const std::string& line) { lines.push_back(line); });
    auto log = logger::make_log_callback(channel);
    log(level_t::trace, "t");
    log(level_t::debug, "d");
    log(level_t::info, "i");
    EXPECT_EQ(channel.verbose(), c.debug_written) << (c.ini ? c.ini : "no file");
    // When verbose, trace and debug lines are written too, giving 3 lines. Otherwise only the info
    // line is written.
    EXPECT_EQ(lines.size(), c.debug_written ? 3u : 1u) << (c.ini ? c.ini : "no file");
    EXPECT_TRUE(lines.back().ends_with("] [info] i\n"));
  }
}

TEST(logger, SinkIdsAreNeverReusedAndSinksRunInIdOrder) {
  test_support::temp_app_dir dir;
  logger::logger_t channel;
  std::string order;
  // Ids start at 1 and keep counting after a removal: the sink added after removing id 1 gets 3,
  // not 1.
  EXPECT_EQ(channel.add_sink([&](const std::string&) { order += "1"; }), 1);
  EXPECT_EQ(channel.add_sink([&](const std::string&) { order += "2"; }), 2);
  channel.remove_sink(1);
  channel.remove_sink(7);  // unknown: no error
  EXPECT_EQ(channel.add_sink([&](const std::string&) { order += "3"; }), 3);
  channel.write(level_t::critical, "x");
  // Sink 1 was removed, and the remaining sinks run in ascending id order.
  EXPECT_EQ(order, "23");
}

TEST(logger, TheTimeStampFollowsAChangeOfTimeZoneWithinTheSameSecond) {
  test_support::temp_app_dir dir;
  const char* old_zone = std::getenv("TZ");
  // The original TZ is kept so it can be restored, or unset if it was absent, without leaking into
  // other tests.
  const std::optional<std::string> zone_before = old_zone ? std::optional<std::string>(old_zone) : std::nullopt;
  test_support::manual_clock clock("CST-8", 2026, 12, 12, 11, 40, 5);
  logger::logger_t channel;
  std::vector<std::string> lines;
  channel.add_sink([&](const std::string& line) { lines.push_back(line); });
  channel.write(level_t::info, "x");
  setenv("TZ", "UTC0", 1);
  tzset();
  channel.write(level_t::info, "x");
  zone_before ? setenv("TZ", zone_before->c_str(), 1) : unsetenv("TZ");
  tzset();
  // The same second reads 11:40:05 in CST-8 and 8 hours earlier, 03:40:05, in UTC0. The zone is
  // read again on every write.
  EXPECT_EQ(lines, (std::vector<std::string>{"[2026-12-12 11:40:05] [info] x\n", "[2026-12-12 03:40:05] [info] x\n"}));
}

// A log file that could not be written and ends with the process (a static object's destructor,
// run after the thread's own objects with destructors are gone) counts its lines on stderr in
// a readable line, not in bytes of a destroyed time stamp.
TEST(logger, UnwrittenLinesCountedAsTheProcessEndsAreAReadableLine) {
  test_support::temp_app_dir dir;
  // A regular file at this name makes any path beneath it fail with "Not a directory".
  std::ofstream(dir.file("not-a-folder")) << "";
  const auto errors = dir.file("stderr");
  const int status = test_support::run_in_child([&] {
    const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Exit code 10 marks a failed redirection of stderr, which the parent then sees as a non-zero
    // status.
    if (out < 0 || ::dup2(out, 2) != 2) return 10;
    // A function-local static is destroyed during std::exit, after the thread's own objects, and
    // that is the case under test.
    static std::optional<logger::sink::file_t> file;
    file.emplace(dir.file("not-a-folder/app.log"));
    logger::logger_t channel;
    channel.add_sink([](const std::string& line) { file->write(line); });
    channel.write(level_t::info, "never written");
    std::exit(0);
  });
  ASSERT_EQ(status, 0);
  const std::string written = dir.read_file("stderr");
  EXPECT_TRUE(std::regex_match(written, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[error\] 1 log lines lost: )"
                                                   R"(writing app\.log failed \(Not a directory\)\n)")))
      << written;
}

TEST(logger, LevelNames) {
  const char* expected[] = {"trace", "debug", "info", "notice", "warning", "error", "critical"};
  // The level values 0 to 6 run from trace to critical, in this order.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(logger::level_name(static_cast<level_t>(i)), expected[i]);
}

struct format_case {
  std::string expected;
  std::string actual;
};

std::string formatted(const char* format, const auto&... args) {
  std::string text;
  // Captures the text that log_format passes to the callback, ignoring the level.
  logger::log_format([&](level_t, const std::string& t) { text = t; }, level_t::info, format, args...);
  return text;
}

TEST(log_format, Rules) {
  const std::string x = "X";
  // Every % followed by any character takes the next argument whatever that character is, and "%%"
  // is a literal "%". A lone trailing % also takes an argument. Extra arguments are ignored, bools
  // print as 1 and 0, and strings are inserted as they are, even under %d.
  const format_case cases[] = {
      {"a%bXc", formatted("a%%b%sc", x)},
      {"X", formatted("%d", x)},
      {"plain", formatted("plain", x, 5)},
      {"1 0", formatted("%d %d", true, false)},
      {"-12 4000000000", formatted("%d %u", -12, 4000000000u)},
      {"ab", formatted("a%z", "b")},
      {"abc", formatted("a% c", "b")},
      {"X", formatted("%", x, x)},
      {"100%", formatted("100%%")},
      {"read config.toml[1.2.3.4:16510] okay", formatted("read config.toml[%s:%d] okay", std::string("1.2.3.4"), std::string("16510"))},
      {"1234567", formatted("%d", 1234567)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(log_format, MissingArgumentThrowsAndLogsNothing) {
  int calls = 0;
  auto log = [&](level_t, const std::string&) { ++calls; };
  // Each of these formats needs one more argument than it is given: two for "%s and %s" with one,
  // and one for the others with none.
  for (const char* format : {"%s and %s", "%", "a%d"}) {
    try {
      if (std::string(format) == "%s and %s") {
        logger::log_format(log, level_t::info, format, std::string("one"));
      } else {
        logger::log_format(log, level_t::info, format);
      }
      ADD_FAILURE() << format;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid format string: missing arguments");
    }
  }
  // The throw happens before the callback, so none of the failed calls logged anything.
  EXPECT_EQ(calls, 0);
}

}  // namespace

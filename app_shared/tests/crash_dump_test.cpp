/*
 * Runs a crash helper, copied into a temporary app folder, in a chosen mode, and checks that it
 * leaves exactly one dump in Dump/ and still dies by its signal. run_helper records the time
 * before and after the child runs. the_dump then checks the folder and file permissions and the
 * dump's name: program name, version in brackets, then a 14-digit local time stamp. It also checks
 * that the stamp lies between those two times, and returns the dump's text for each test to
 * search.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <regex>

#include "cpp_lib/framework/sys_util_system.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/process.h"
#include "tests/support/temp_app_dir.h"

namespace {

// Local time as 14 digits (YYYYMMDDHHMMSS) plus the terminator, within 16 bytes. Strings of equal
// width compare as text in time order, which the dump name checks rely on.
std::string local_stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

class CrashDump : public test_support::app_dir_test {
 protected:
  // Runs a copy of the helper from the test's folder; its exit code.
  int run_helper(const std::string& mode, const std::string& argument = "") {
    const auto program = app_dir.file(program_name);
    // Copied only once per test, so later runs in the same test reuse the copy.
    if (!std::filesystem::exists(program)) std::filesystem::copy_file(ZORVIK_CRASH_HELPER, program);
    before = std::time(nullptr);
    const auto child = win::start_process({win::make_command_line({program.string(), mode, argument})});
    // A child that cannot start or runs past 30 s gives -1, which no expected code matches. In
    // that case `after` keeps its earlier value.
    if (!child || !child->wait(30000)) return -1;
    after = std::time(nullptr);
    // A child killed by a signal is expected to exit with 128 plus its number; for example SIGSEGV
    // (11) gives 139.
    return *child->exit_code();
  }

  // The one dump in Dump/, checked against the name pattern and the crash's time.
  std::string the_dump() {
    std::vector<std::filesystem::path> dumps;
    EXPECT_EQ(std::filesystem::status(app_dir.file("Dump")).permissions(), std::filesystem::perms(0700));
    for (const auto& entry : std::filesystem::directory_iterator(app_dir.file("Dump"))) {
      dumps.push_back(entry.path());
      EXPECT_EQ(entry.status().permissions(), std::filesystem::perms(0600)) << entry.path();
    }
    EXPECT_EQ(dumps.size(), 1u);
    // Nothing to read, so the empty text makes every later find in the test fail.
    if (dumps.empty()) return "";
    const std::string name = dumps.front().filename().string();
    const std::string version = ZORVIK_PROJECT_VERSION;
    const std::string expected_start = program_name + "[" + version + "]-";
    EXPECT_EQ(name.substr(0, expected_start.size()), expected_start);
    EXPECT_TRUE(std::regex_match(name.substr(expected_start.size()), std::regex(R"(\d{14}\.dmp)"))) << name;
    // For example, a crash between before = 10:00:04 and after = 10:00:06 must carry a stamp from
    // ...100004 to ...100006.
    const std::string stamp = name.substr(expected_start.size(), 14);
    EXPECT_GE(stamp, local_stamp(before));
    EXPECT_LE(stamp, local_stamp(after));
    return app_dir.read_file("Dump/" + name);
  }

  std::string program_name = "crashing-app";
  std::time_t before = 0, after = 0;
};

TEST_F(CrashDump, SegmentationFaultLeavesADumpAndStillKillsTheProcess) {
  EXPECT_EQ(run_helper("segv"), 128 + SIGSEGV);
  const std::string dump = the_dump();
  EXPECT_NE(dump.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("address: 0x0000000000000010\n"), std::string::npos);
  EXPECT_NE(dump.find("\n  rip 0x"), std::string::npos);
  EXPECT_NE(dump.find("crash_by_bad_write"), std::string::npos) << "the crashing frame is named";
  EXPECT_NE(dump.find("main+"), std::string::npos);
  EXPECT_NE(dump.find("maps:\n"), std::string::npos);
}

TEST_F(CrashDump, AbortTerminateAndACrashOnAnotherThreadAreDumpedToo) {
  const std::pair<const char*, int> cases[] = {
      {"abort", SIGABRT}, {"terminate", SIGABRT}, {"thread", SIGSEGV}};
  for (const auto& [mode, signal] : cases) {
    // Cleared before each case so the_dump sees only this run's dump.
    std::filesystem::remove_all(app_dir.file("Dump"));
    EXPECT_EQ(run_helper(mode), 128 + signal) << mode;
    const std::string dump = the_dump();
    EXPECT_NE(dump.find("signal: " + std::to_string(signal) + " ("), std::string::npos) << mode << "\n" << dump;
    EXPECT_NE(dump.find("backtrace:\n  #0 0x"), std::string::npos) << mode;
  }
}

// The handler runs on the thread's alternate signal stack: its own stack has no room left.
TEST_F(CrashDump, AStackOverflowOnAThreadTheProcessStartedIsDumped) {
  EXPECT_EQ(run_helper("overflow"), 128 + SIGSEGV);
  const std::string dump = the_dump();
  EXPECT_NE(dump.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("overflow_stack"), std::string::npos) << "the overflowing frames are named";
  EXPECT_NE(dump.find("maps:\n"), std::string::npos);
}

TEST_F(CrashDump, AFaultWhileTheAllocatorIsLockedIsDumpedWithoutAllocating) {
  EXPECT_EQ(run_helper("malloc"), 128 + SIGSEGV) << "86: the handler called the allocator";
  const std::string dump = the_dump();
  EXPECT_NE(dump.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("crash_by_bad_write"), std::string::npos) << "the backtrace names the frames";
  EXPECT_NE(dump.find("main+"), std::string::npos);
  EXPECT_NE(dump.find("maps:\n"), std::string::npos);
}

TEST_F(CrashDump, DumpOnRequestDescribesTheCurrentState) {
  EXPECT_EQ(run_helper("dump", app_dir.file("out.txt").string()), 0);
  // A dump on request goes only to the given path and creates no Dump folder.
  EXPECT_FALSE(std::filesystem::exists(app_dir.file("Dump")));
  const std::string dump = app_dir.read_file("out.txt");
  EXPECT_EQ(dump.rfind("signal: none", 0), 0u) << dump;
  EXPECT_NE(dump.find("write_mini_dump"), std::string::npos);
}

}  // namespace

/*
 * Exercises the process helpers against copies of helper programs placed under names unique to
 * each test and process. It covers finding, listing and killing by id and by name, ending this
 * program's own copies, sampling CPU usage, passing arguments and long command lines, and the
 * forced shutdown and reboot commands. Helpers run as children so their exit codes and report
 * files can be checked here. Several tests need root to act as another account.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cwchar>
#include <memory>
#include <thread>

#include "cpp_lib/framework/sys_util.h"
#include "cpp_lib/framework/text_convert.h"
#include "platform/win/core/power.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::temp_app_dir;

// A copy of the helper program under a name no other test uses.
class SysUtilProcess : public ::testing::Test {
 protected:
  // The name joins Zorvik-, the tag, the test's name and the pid; two calls in one test with the
  // same tag give the same file name in two folders.
  std::wstring copy_helper(const char* source, const std::filesystem::path& dir, const std::string& tag = "") {
    const std::string name = std::string("Zorvik-") + tag +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid());
    std::filesystem::copy_file(source, dir / name);
    return utf8_to_wstring((dir / name).string());
  }
  // With no slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is returned.
  static std::wstring file_name(const std::wstring& path) {
    return path.substr(path.find_last_of(L'/') + 1);
  }
  static std::wstring upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  }
  // Waits for a killed process to leave the process list.
  static bool gone(const std::wstring& name) {
    return test_support::wait_until([&] { return !sys_util::is_process_running(name); });
  }
  temp_app_dir dir;
};

// Per the checks, is_process_running matches names exactly while find_process_ids ignores case.
TEST_F(SysUtilProcess, FindsAStartedHelperByExactAndCaseInsensitiveNameAndKillsItById) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  const auto name = file_name(helper);
  ASSERT_GT(name.size(), 15u) << "longer than the kernel's short name";
  const auto started = sys_util::create_process(helper, L"sleep", false);
  ASSERT_TRUE(started.handle);
  ASSERT_NE(started.id, 0u);

  EXPECT_TRUE(sys_util::is_process_running(name));
  EXPECT_FALSE(sys_util::is_process_running(upper(name)));
  EXPECT_EQ(sys_util::find_process_ids(upper(name)), std::vector<std::uint32_t>{started.id});
  EXPECT_EQ(sys_util::list_processes().at(started.id), name);

  EXPECT_TRUE(sys_util::kill_process_by_id(started.id));
  EXPECT_TRUE(gone(name));
  EXPECT_FALSE(started.handle->is_active());
}

TEST_F(SysUtilProcess, KillByNameEndsEveryProcessOfExactlyThatName) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  const auto name = file_name(helper);
  const auto first = sys_util::create_process(helper, L"sleep", true);
  const auto second = sys_util::create_process(helper, L"sleep", true);
  ASSERT_TRUE(first.handle && second.handle);
  // An uppercased name matches nothing, so the kill fails and both sleepers remain.
  EXPECT_FALSE(sys_util::kill_process_by_name(upper(name)));
  EXPECT_EQ(sys_util::find_process_ids(name).size(), 2u);
  EXPECT_TRUE(sys_util::kill_process_by_name(name));
  EXPECT_TRUE(gone(name));
  EXPECT_FALSE(sys_util::kill_process_by_name(name)) << "none left";
}

TEST_F(SysUtilProcess, KillByNameDoesNotWaitAfterEachProcess) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  std::vector<sys_util::process_t> started;
  for (int i = 0; i < 3; ++i) started.push_back(sys_util::create_process(helper, L"sleep", false));
  ASSERT_EQ(sys_util::find_process_ids(file_name(helper)).size(), 3u);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sys_util::kill_process_by_name(file_name(helper)));
  // All three kills together must finish within two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "kill_process_by_id's wait";
  EXPECT_TRUE(gone(file_name(helper)));
}

TEST_F(SysUtilProcess, KillByNameNeverEndsTheCallingProcess) {
  // A sleeper and the killer bear the same file name in two folders.
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  // Same tag, same test and same pid give both copies one file name, so the killer's name search
  // also matches its own process.
  const auto killer = copy_helper(ZORVIK_KILL_HELPER, dir.path() / "a", "same-");
  const auto sleeper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path() / "b", "same-");
  const auto victim = sys_util::create_process(sleeper, L"sleep", false);
  ASSERT_TRUE(victim.handle);
  const auto run = sys_util::create_process(killer, L"", false);
  ASSERT_TRUE(run.handle);
  ASSERT_TRUE(run.handle->wait(30000));
  EXPECT_EQ(run.handle->exit_code(), 0) << "it ended the sleeper and lived to report it";
  EXPECT_TRUE(victim.handle->wait(30000));
}

// The program's other copies are this account's processes of its very file: a hard link
// under another name counts, a copy of the file under the same name or another account's
// process does not. The program (the helper in "copies" mode) spares itself.
TEST_F(SysUtilProcess, EndingOwnCopiesEndsThisAccountsProcessesOfTheSameFileOnly) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to run processes as another user";
  namespace fs = std::filesystem;
  // Owner gets full access and the rest read and execute, so the other account can reach and run
  // the copies.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string program = wstring_to_utf8(copy_helper(ZORVIK_KILL_HELPER, dir.path()));
  const std::string linked = (dir.path() / "linked").string();
  // A hard link is the same file under another name; the lookalike below is a separate copy
  // bearing the program's own file name.
  fs::create_hard_link(program, linked);
  fs::create_directories(dir.path() / "other");
  const std::string lookalike = (dir.path() / "other" / fs::path(program).filename()).string();
  fs::copy_file(program, lookalike);
  // setpriv starts the file as test_support::other_user with that group and no extra groups.
  const auto as_other_user = [](const std::string& file) {
    const std::string id = std::to_string(test_support::other_user);
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", file,
                                    "sleep"};
  };
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string file;
    bool ended;
  } cases[] = {
      {"the same file", {program, "sleep"}, program, true},
      {"the same file under another name", {linked, "sleep"}, program, true},
      {"another file of the same name", {lookalike, "sleep"}, lookalike, false},
      {"the same file run by another account", as_other_user(program), program, false},
      {"another account's file of the same name", as_other_user(lookalike), lookalike, false},
  };
  std::vector<std::unique_ptr<test_support::child_process>> running;
  for (const auto& c : cases) {
    running.push_back(std::make_unique<test_support::child_process>(c.argv));
    const auto exe = "/proc/" + std::to_string(running.back()->pid()) + "/exe";
    // Waiting until /proc/<pid>/exe is the expected file makes sure each child has started that
    // program before the ender looks; the error_code overload yields false while it cannot tell.
    ASSERT_TRUE(test_support::wait_until([&] {
      std::error_code error;
      return fs::equivalent(exe, c.file, error);
    })) << c.what;
  }

  test_support::child_process ender({program, "copies"});
  EXPECT_EQ(ender.wait(), 2) << "the number of copies it ended, itself not among them";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].ended) {
      // Ended children must report death by SIGKILL, given as 128 plus the signal number.
      EXPECT_EQ(running[i]->wait_for(std::chrono::seconds(30)), 128 + SIGKILL) << cases[i].what;
    } else {
      // A zero-length wait gives nullopt while the child still runs.
      EXPECT_EQ(running[i]->wait_for(std::chrono::milliseconds(0)), std::nullopt) << cases[i].what << " was ended";
    }
  }
}

// Another account's process cannot be ended: the kill says so and leaves it running.
TEST_F(SysUtilProcess, KillOfAnotherAccountsProcessFailsAndLeavesItRunning) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to run a process as another user";
  test_support::child_process other({"/usr/bin/setpriv", "--reuid=" + std::to_string(test_support::other_user),
                                     "--regid=" + std::to_string(test_support::other_user), "--clear-groups",
                                     "/bin/sleep", "600"});
  ASSERT_TRUE(test_support::wait_until([&] {
    // Wait until setpriv has switched account and run /bin/sleep, so the kill below meets the
    // final process.
    const auto process = win::process::open(static_cast<std::uint32_t>(other.pid()));
    return process && process->user_id() == test_support::other_user && process->runs_file("/bin/sleep");
  }));
  // The kill runs as a third account, which has no right over the other one's process; the result
  // crosses run_as as 1 or 0.
  const int killed = test_support::run_as(test_support::third_user, [&] {
    return sys_util::kill_process_by_id(static_cast<std::uint32_t>(other.pid())) ? 1 : 0;
  });
  EXPECT_EQ(killed, 0);
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::nullopt) << "the process was ended";
}

TEST_F(SysUtilProcess, KillOfAnUnknownIdFailsAtOnce) {
  // With no such id or name, every call fails or finds nothing.
  EXPECT_FALSE(sys_util::kill_process_by_id(0x7ffffff0));
  EXPECT_FALSE(sys_util::kill_process_by_name(L"zorvik-no-such-process"));
  EXPECT_FALSE(sys_util::is_process_running(L"zorvik-no-such-process"));
  EXPECT_TRUE(sys_util::find_process_ids(L"zorvik-no-such-process").empty());
}

TEST_F(SysUtilProcess, CpuUsageOfASpinningHelperIsAboutOneProcessorsShare) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  const auto spinner = sys_util::create_process(helper, L"spin", false);
  ASSERT_TRUE(spinner.handle);
  // A process with no CPU time yet at the first sample gives -2: let it run a little.
  while (spinner.handle->cpu_time_100ns().value_or(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One processor's share in percent, e.g. 12.5 on eight processors; max keeps a zero from
  // hardware_concurrency from dividing by zero.
  const double one_processor = 100.0 / std::max(1u, std::thread::hardware_concurrency());

  // The spinner gets a whole processor only on an idle machine, so its share is judged against
  // the CPU time it really got around the sampled second (all times in 100 ns units).
  const auto cpu_before = spinner.handle->cpu_time_100ns();
  const auto wall_before = std::chrono::steady_clock::now();
  const float usage = sys_util::get_process_cpu_usage(file_name(helper));
  const auto wall_after = std::chrono::steady_clock::now();
  const auto cpu_after = spinner.handle->cpu_time_100ns();
  spinner.handle->terminate();
  ASSERT_TRUE(cpu_before && cpu_after);
  const double used = static_cast<double>(*cpu_after - *cpu_before);
  // Wall time in 100 ns units: 1.2 s becomes 1.2e7.
  const double wall = std::chrono::duration<double>(wall_after - wall_before).count() * 1e7;
  const double second = 1e7;
  // Four clock ticks in 100 ns units, e.g. 4e5 at 100 ticks per second.
  const double ticks = 4 * 1e7 / static_cast<double>(sysconf(_SC_CLK_TCK));  // readings' rounding
  // The sampled span is at least a second and lies within [before, after]; outside it the
  // single-threaded spinner used at most the rest of that time.
  const double most = (used + ticks) / second * one_processor;
  // Worked example on eight processors: used 1.1e7, wall 1.15e7 and ticks 4e5 give most (1.1e7 +
  // 4e5) / 1e7 x 12.5 = 14.25 and least (1.1e7 - 4e5 - 1.5e6) / 1e7 x 12.5 = 11.375.
  const double least = (used - ticks - (wall - second)) / second * one_processor;
  EXPECT_LE(usage, most * 1.01) << "used " << used << " of " << wall;
  EXPECT_GE(usage, least * 0.99) << "used " << used << " of " << wall;
  // Whatever the sampled times, a single-threaded spinner must stay under 1.2 processors' share.
  EXPECT_LT(usage, one_processor * 1.2);
  EXPECT_EQ(sys_util::get_process_cpu_usage(L"zorvik-no-such-process"), -1.0f);
}

TEST(SysUtilCpuSampler, SpecialResults) {
  sys_util::cpu_sampler_t sampler;
  // Special values: -1 for no process, -2 for the first sample, which only records the CPU time in
  // last_cpu_time.
  EXPECT_EQ(sampler.sample(nullptr), -1.0f);
  const auto self = win::process::open(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(self);
  // A fresh process may not have used a whole clock tick yet, and a process with no CPU time
  // counts as not sampled: burn CPU until the kernel reports some.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Busy-wait up to 30 seconds for the kernel to report some CPU time.
  while (self->cpu_time_100ns().value_or(0) == 0 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_NE(self->cpu_time_100ns().value_or(0), 0u);
  EXPECT_EQ(sampler.sample(self), -2.0f) << "first sample";
  EXPECT_NE(sampler.last_cpu_time, 0u);
  const std::clock_t start = std::clock();  // burn 50 ms of CPU time
  // CLOCKS_PER_SEC / 20 is 50 ms of this process's CPU time, so the second sample has a difference
  // to measure.
  while (std::clock() - start < CLOCKS_PER_SEC / 20) {
  }
  EXPECT_GE(sampler.sample(self), 0.0f);
}

TEST_F(SysUtilProcess, StartsWithArgumentsSplitByWindowsRules) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  const auto report = dir.file("report.txt");
  const auto started = sys_util::create_process(
      helper, L"report " + utf8_to_wstring(report.string()) + LR"( "two words" a\"b "" 网吧)", false);
  ASSERT_TRUE(started.handle);
  ASSERT_TRUE(started.handle->wait(30000));
  const std::string text = dir.read_file("report.txt");
  EXPECT_NE(text.find("arg=two words\narg=a\"b\narg=\narg=\xe7\xbd\x91\xe5\x90\xa7\n"), std::string::npos) << text;
}

TEST_F(SysUtilProcess, CommandLinesUpToTheSystemLimitStartAndLongerOnesStartNothing) {
  const auto helper = copy_helper(ZORVIK_PROCESS_HELPER, dir.path());
  // fixed counts the helper path, its two quotes and a blank, and "exit 0 "; the filler below
  // brings the whole line to exactly line_length, so each case must exceed fixed.
  const std::size_t fixed = helper.size() + 3 + std::wcslen(L"exit 0 ");  // quotes, blank
  const auto report = dir.file("report.txt");
  struct length_case {
    std::size_t line_length;
    bool starts;
  };
  // The boundary lies between 32766 and 32767 characters of whole command line.
  const length_case cases[] = {{300, true}, {4200, true}, {32766, true}, {32767, false}, {40000, false}};
  for (const auto& c : cases) {
    const auto started = sys_util::create_process(helper, L"exit 0 " + std::wstring(c.line_length - fixed, L'x'), false);
    EXPECT_EQ(static_cast<bool>(started.handle), c.starts) << c.line_length;
    if (started.handle) {
      EXPECT_TRUE(started.handle->wait(30000));
    }
  }
  // The whole long argument reaches the program.
  const auto started = sys_util::create_process(
      helper, L"report " + utf8_to_wstring(report.string()) + L" " + std::wstring(30000, L'y'), false);
  ASSERT_TRUE(started.handle);
  ASSERT_TRUE(started.handle->wait(30000));
  EXPECT_NE(dir.read_file("report.txt").find("arg=" + std::string(30000, 'y') + "\n"), std::string::npos);
  // The as-user start refuses an over-long line too.
  EXPECT_FALSE(sys_util::create_process_as_user(helper, std::wstring(40000, L'x')).handle);

  // A program that does not exist gives no handle and id 0.
  const auto missing = sys_util::create_process(L"/no/such/program", L"", true);
  EXPECT_FALSE(missing.handle);
  EXPECT_EQ(missing.id, 0u);
}

TEST(SysUtilShutdown, ShutdownAndRebootAreForced) {
  std::vector<std::vector<std::string>> calls;
  // The runner records each command instead of running it and reports success.
  win::set_power_command_runner([&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return true;
  });
  EXPECT_TRUE(sys_util::exit_windows(1));
  EXPECT_TRUE(sys_util::exit_windows(2));
  // Reset before the checks, since the runner refers to the local calls vector that ends with this
  // test.
  win::set_power_command_runner(nullptr);
  ASSERT_EQ(calls.size(), 2u);
  // exit_windows(1) powers off and 2 reboots, both ignoring inhibitors.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"systemctl", "--ignore-inhibitors", "poweroff"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"systemctl", "--ignore-inhibitors", "reboot"}));
}

}  // namespace

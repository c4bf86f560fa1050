#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {  // this glibc header lacks its C linkage block
#include <sys/pidfd.h>
}

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/win/core/child_reaper.h"
#include "platform/win/core/open_files.h"
#include "platform/win/core/process.h"
#include "platform/win/core/shell.h"
#include "platform/win/tests/process_helper.h"
#include "tests/support/failing_syscall.h"
#include "tests/support/other_user.h"
#include "tests/support/refused_threads.h"
#include "tests/support/temp_app_dir.h"
#include "tests/support/wait_until.h"

namespace {

using win::testing::copy_helper;
using test_support::temp_app_dir;

std::string unique_name(const std::string& stem) {
  return stem + "-" + std::to_string(getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::vector<std::uint32_t> ids_named(const std::string& name) {
  std::vector<std::uint32_t> ids;
  for (const auto& p : win::list_processes())
    if (p.exe_file == name) ids.push_back(p.id);
  return ids;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Process, ExecutableBaseNameIsWhatFollowsTheLastSlashOrBackslash) {
  const struct {
    std::string path, expected;
  } cases[] = {
      {"/usr/bin/NZMClient.exe", "NZMClient.exe"},
      {"B:\\dvclient64\\dvmenu64.exe", "dvmenu64.exe"},
      {"C:\\games/mixed\\run.exe", "run.exe"},
      {"plain.exe", "plain.exe"},
      {"/folder/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::executable_base_name(c.path), c.expected) << c.path;
    EXPECT_EQ(win::executable_base_name(std::wstring(c.path.begin(), c.path.end())),
              std::wstring(c.expected.begin(), c.expected.end()))
        << c.path;
  }
}

TEST(Process, StartedProgramIsListedByItsFileNameAndEndsWhenTerminated) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("Zorvik-Spinner"));
  const auto child = win::start_process({win::make_command_line({helper.string(), "sleep"})});
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->is_active());
  EXPECT_EQ(ids_named(helper.filename().string()), std::vector<std::uint32_t>{child->id()});

  const auto opened = win::process::open(child->id());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->terminate());
  EXPECT_TRUE(child->wait(30000));
  EXPECT_FALSE(child->is_active());
  EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
  EXPECT_EQ(opened->exit_code(), std::nullopt) << "only the starter learns the status";
  EXPECT_TRUE(test_support::wait_until([&] { return ids_named(helper.filename().string()).empty(); }));
  EXPECT_FALSE(win::process::open(child->id()));
}

TEST(Process, ChildrenAreListedUntilReapedZombiesIncluded) {
  auto listed = [](std::uint32_t id) {
    const auto children = win::child_processes(static_cast<std::uint32_t>(getpid()));
    return std::any_of(children.begin(), children.end(), [id](const auto& child) { return child.id == id; });
  };
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  const auto id = static_cast<std::uint32_t>(child);
  EXPECT_TRUE(test_support::wait_until([&] { return !win::process::open(id); })) << "the child ends";
  EXPECT_TRUE(listed(id)) << "an ended child not yet reaped is listed";
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(listed(id));
}

std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

// A page may start many programs that run for long: they cost no thread each, and every one is
// reaped once it ends, with its status for the starter.
TEST(Process, ManyLongLivedChildrenShareOneReaperAndAreAllReaped) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("sleeper"));
  const std::size_t threads_before = thread_count();
  constexpr int each_way = 100;
  std::vector<std::shared_ptr<win::process>> started;
  for (int n = 0; n < each_way; ++n) {
    started.push_back(win::start_process({win::make_command_line({helper.string(), "sleep"})}));
    ASSERT_TRUE(started.back());
    ASSERT_TRUE(shell_start_program(helper.wstring(), {L"sleep"}, L""));
  }
  EXPECT_LE(thread_count(), threads_before + 1) << "one reaper for all " << 2 * each_way << " children";

  const auto self = static_cast<std::uint32_t>(getpid());
  const auto children = win::child_processes(self);
  EXPECT_EQ(children.size(), std::size_t{2 * each_way});
  for (const auto& child : children) kill(static_cast<pid_t>(child.id), SIGKILL);
  EXPECT_TRUE(test_support::wait_until([&] { return win::child_processes(self).empty(); })) << "no zombie is left";
  for (const auto& child : started) EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
  EXPECT_TRUE(test_support::wait_until([&] { return thread_count() <= threads_before; }))
      << "the reaper ends with its last child";

  // Started again, it reaps the next child as well.
  const auto next = win::start_process({win::make_command_line({helper.string(), "exit", "7"})});
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->wait(30000));
  EXPECT_EQ(next->exit_code(), 7);
  EXPECT_TRUE(test_support::wait_until([&] { return win::child_processes(self).empty(); }));
}

TEST(Process, ArgumentsAndWorkingFolderArriveUnchanged) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("reporter"));
  const auto report = dir.path() / "report.txt";
  const std::vector<std::string> argv{helper.string(), "report", report.string(), "a b", "",
                                      R"(q"uote\)", "$(touch x);|"};
  const auto child = win::start_process({win::make_command_line(argv), false, "/tmp", std::nullopt});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(30000));
  EXPECT_EQ(child->exit_code(), 0);
  EXPECT_EQ(read_file(report), "uid=" + std::to_string(getuid()) +
                                   "\ncwd=/tmp\ndisplay=" + (getenv("DISPLAY") ? getenv("DISPLAY") : "") +
                                   "\narg=a b\narg=\narg=q\"uote\\\narg=$(touch x);|\n");
}

// The programs raise their open-file limit at start; what they start gets the soft limit they
// were started with (a program using select() breaks above 1,024), and the same hard limit.
TEST(Process, AChildGetsTheOpenFileLimitTheProgramWasStartedWith) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  temp_app_dir dir;
  const auto report = dir.path() / "limits.txt";
  // In a child of its own: the raise stays with the process that made it.
  EXPECT_EQ(test_support::run_in_child([&] {
              const rlimit desktop{1024, limit.rlim_max};
              if (setrlimit(RLIMIT_NOFILE, &desktop) != 0) return 1;
              win::raise_open_file_limit();
              rlimit raised{};
              getrlimit(RLIMIT_NOFILE, &raised);
              if (raised.rlim_cur != limit.rlim_max) return 2;
              const auto child = win::start_process(
                  {win::make_command_line({"/bin/sh", "-c", "echo $(ulimit -Sn) $(ulimit -Hn) > " + report.string()})});
              return child && child->wait(30000) && child->exit_code() == 0 ? 0 : 3;
            }),
            0);
  const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  EXPECT_EQ(read_file(report), "1024 " + hard + "\n");
}

TEST(Process, ProgramsThatCannotStartGiveNoProcess) {
  temp_app_dir dir;
  EXPECT_FALSE(win::start_process({""}));
  EXPECT_FALSE(win::start_process({"\"\" arg"}));
  EXPECT_FALSE(win::start_process({win::make_command_line({(dir.path() / "missing").string()})}));
  EXPECT_FALSE(win::start_process({"zorvik-no-such-program-anywhere"}));
  EXPECT_FALSE(win::start_process({win::make_command_line({dir.path().string()})})) << "a folder";
  const auto helper = copy_helper(dir.path(), unique_name("nocwd"));
  EXPECT_FALSE(win::start_process(
      {win::make_command_line({helper.string(), "exit", "0"}), true, (dir.path() / "gone").string()}));
}

TEST(Process, BareNameIsFoundInPath) {
  const auto child = win::start_process({"true"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(30000));
  EXPECT_EQ(child->exit_code(), 0);
}

TEST(Process, CpuTimeGrowsWhileItSpins) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("spin"));
  const auto child = win::start_process({win::make_command_line({helper.string(), "spin"})});
  ASSERT_TRUE(child);
  const auto before = child->cpu_time_100ns();
  // On a busy machine the spinner may wait long for a processor: wait for the growth.
  std::optional<std::uint64_t> after;
  test_support::wait_until([&] {
    after = child->cpu_time_100ns();
    return !before || !after || *after > *before;
  });
  child->terminate();
  child->wait(30000);
  ASSERT_TRUE(before && after);
  EXPECT_GT(*after, *before);
  EXPECT_FALSE(child->cpu_time_100ns()) << "an ended process has no times";
  EXPECT_FALSE(child->working_set_bytes());
  EXPECT_EQ(child->exe_path(), "");
}

TEST(Process, OpenFindsOnlyLiveProcesses) {
  const auto self = win::process::open(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_active());
  EXPECT_FALSE(self->wait(0));
  EXPECT_EQ(self->exe_path(), std::filesystem::read_symlink("/proc/self/exe").string());
  const std::vector<char> touched(8 << 20, 1);  // 8 MiB the process surely holds
  EXPECT_GE(self->working_set_bytes().value_or(0), touched.size() + touched.back() - 1);
  EXPECT_FALSE(win::process::open(0));
  EXPECT_FALSE(win::process::open(0x7ffffff0));
}

// This process's standard input, output and error on another file while it lives.
class standard_descriptors_on {
 public:
  explicit standard_descriptors_on(int fd) {
    for (int n = 0; n <= 2; ++n) {
      saved_[n] = dup(n);
      dup2(fd, n);
    }
  }
  ~standard_descriptors_on() {
    for (int n = 0; n <= 2; ++n) {
      dup2(saved_[n], n);
      close(saved_[n]);
    }
  }

 private:
  int saved_[3] = {-1, -1, -1};
};

// A child started as another user is that user's: the user may take any descriptor of it
// (pidfd_getfd) and read it through /proc. It gets nothing of the caller's: its standard
// input, output and error are /dev/null (never the caller's files, here root's own), it has a
// session of its own without a controlling terminal, and its working folder is "/".
TEST(Process, AChildStartedAsAnotherUserGetsNothingOfTheCallers) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to start a child as another user";
  temp_app_dir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto helper = copy_helper(dir.path(), unique_name("as-other"));
  const int roots_file = open(dir.file("roots-alone").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(roots_file, 0);
  std::shared_ptr<win::process> child;
  {
    standard_descriptors_on roots(roots_file);
    child = win::start_process({win::make_command_line({helper.string(), "sleep"}), true, {},
                                win::desktop_user{test_support::other_user, test_support::other_user, {"PATH=/usr/bin:/bin"}}});
  }
  close(roots_file);
  ASSERT_TRUE(child);
  const pid_t id = static_cast<pid_t>(child->id());
  const int result = test_support::run_as(test_support::other_user, [id] {
    const int pidfd = pidfd_open(id, 0);
    if (pidfd < 0) return 1;
    for (int n = 0; n <= 2; ++n) {
      const int taken = pidfd_getfd(pidfd, n, 0);
      struct stat info {};
      if (taken < 0 || fstat(taken, &info) != 0) return 10 + n;
      if (!S_ISCHR(info.st_mode) || info.st_rdev != makedev(1, 3)) return 20 + n;  // not /dev/null
      close(taken);
    }
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state, parent, group, session, terminal;
    fields >> state >> parent >> group >> session >> terminal;
    if (session != std::to_string(id)) return 30;
    if (terminal != "0") return 31;
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/cwd", error) != "/") return 40;
    return 0;
  });
  child->terminate();
  child->wait(10000);
  EXPECT_EQ(result, 0) << "1: no pidfd; 1x: descriptor x not taken; 2x: descriptor x is not /dev/null; 30: no own "
                          "session; 31: a terminal; 40: another working folder";
}

// A caller started with its standard descriptors closed hands out 0, 1 and 2 to the next
// descriptors it opens. Another user's child still gets /dev/null on each, open past its exec,
// and a program that cannot start there is still reported as not started.
TEST(Process, ACallerWithoutStandardDescriptorsStillGivesAnotherUsersChildDevNullAndLearnsOfFailures) {
  if (!test_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to start a child as another user";
  temp_app_dir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto helper = copy_helper(dir.path(), unique_name("closed-std"));
  const win::desktop_user other{test_support::other_user, test_support::other_user, {"PATH=/usr/bin:/bin"}};
  const auto with_standard_descriptors_closed = [](const std::function<int()>& body) {
    return test_support::run_in_child([&] {
      for (int n = 0; n <= 2; ++n) close(n);
      return body();
    });
  };
  const int descriptors = with_standard_descriptors_closed([&] {
    const auto child = win::start_process({win::make_command_line({helper.string(), "sleep"}), true, {}, other});
    if (!child) return 1;
    const std::string proc = "/proc/" + std::to_string(child->id());
    std::error_code error;
    // Its descriptors as the program it runs has them.
    test_support::wait_until([&] { return std::filesystem::read_symlink(proc + "/exe", error) == helper; });
    int missing = 0;
    for (int n = 0; n <= 2; ++n)
      if (std::filesystem::read_symlink(proc + "/fd/" + std::to_string(n), error) != "/dev/null") missing |= 1 << n;
    child->terminate();
    return missing ? 10 + missing : 0;
  });
  EXPECT_EQ(descriptors, 0) << "1: no child; 1x: descriptors of mask x are not /dev/null";
  const int folder_started = with_standard_descriptors_closed([&] {
    return win::start_process({win::make_command_line({dir.path().string()}), true, {}, other}) ? 1 : 0;
  });
  EXPECT_EQ(folder_started, 0) << "a folder was reported as a started program";
}

// A parent may leave SIGCHLD ignored across exec; every child is then reaped as it ends and its
// status is lost. Such a child is not taken for one that succeeded.
TEST(Process, AChildWhoseStatusWasLostDidNotSucceed) {
  const int result = test_support::run_in_child([] {
    int input[2];
    if (pipe(input) != 0 || dup2(input[0], 0) != 0) return 1;
    signal(SIGCHLD, SIG_IGN);
    const auto child = win::start_process({win::make_command_line({"/bin/sh", "-c", "read line"})});
    if (!child) return 2;
    if (write(input[1], "\n", 1) != 1 || !child->wait(60000)) return 3;
    const auto code = child->exit_code();
    return !code ? 4 : *code == 0 ? 5 : 0;
  });
  EXPECT_EQ(result, 0) << "1: no pipe; 2: not started; 3: not ended; 4: no exit code; 5: success";
}

// The reaper is handed a child when it cannot make its wake descriptor (nor, in one case, the
// child's pidfd), and later a second child. The second child is still reaped while the first
// runs, and the program still ends while the first runs.
TEST(Process, TheReaperWithoutAWakeDescriptorStillReapsAndEnds) {
  struct reaper_case {
    const char* what;
    bool pidfd_fails;
    bool second_child_awaited;  // else the program ends at once
  };
  const reaper_case cases[] = {
      {"no wake descriptor, second child awaited", false, true},
      {"no wake descriptor, program ends at once", false, false},
      {"no wake descriptor and no pidfd, second child awaited", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int result = test_support::run_in_child(
        [&c] {
          const pid_t running = fork();
          if (running == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) pause();
          }
          if (running < 0 || !test_support::make_syscall_fail(SYS_eventfd2, EMFILE) ||
              (c.pidfd_fails && !test_support::make_syscall_fail(SYS_pidfd_open, EMFILE)))
            return 1;
          const auto first = win::start_reaped_child([running] { return running; });
          const auto second = win::start_reaped_child([] {
            const pid_t ending = fork();
            if (ending == 0) _exit(7);
            return ending;
          });
          if (!second) return 1;
          if (c.second_child_awaited && second->wait_for(std::chrono::seconds(30)) != 7) return 2;
          std::exit(first->wait_for(std::chrono::milliseconds(0)) ? 3 : 0);  // ends the reaper with `running` alive
        },
        std::chrono::seconds(60));
    EXPECT_EQ(result, 0) << "2: the second child not reaped; 3: the first taken for ended; -1: the program did not end";
  }
}

// Without a thread for the reaper nothing is started: no child is left unreaped, and the next
// start, once threads can be had, is reaped with its status as usual.
TEST(Process, AStartTheReaperGetsNoThreadForStartsNothingAndLeavesLaterStartsWhole) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("refused"));
  const std::string exit_7 = win::make_command_line({helper.string(), "exit", "7"});
  // In a child of its own: a process whose reaper has never run.
  const int result = test_support::run_in_child(
      [&] {
        const auto self = static_cast<std::uint32_t>(getpid());
        {
          test_support::refused_threads refused;
          if (win::start_process({exit_7})) return 2;
          if (shell_start_program(helper.wstring(), {L"exit", L"7"}, L"")) return 3;
        }
        if (!win::child_processes(self).empty()) return 4;
        const auto later = win::start_process({exit_7});
        if (!later || !later->wait(30000)) return 5;
        if (later->exit_code() != 7) return 6;
        return test_support::wait_until([&] { return win::child_processes(self).empty(); }) ? 0 : 7;
      },
      std::chrono::seconds(90));
  EXPECT_EQ(result, 0) << "-1: the process ended abnormally or hung; 2, 3: a start answered success; 4: a child "
                          "was started; 5: the later start failed; 6: its status not read; 7: a zombie left";
}

// The programs set SIGCHLD to its default at start: every child's status is read even when they
// were started with it ignored (which would have the system reap a quick child before its
// starter looks at it), and the programs they start get SIGCHLD as the program found it.
TEST(Process, AProgramTakingChildStatusesReadsEachWhateverSigchldItFoundAndHandsThatOn) {
  temp_app_dir dir;
  const auto helper = copy_helper(dir.path(), unique_name("sigchld"));
  const auto report = dir.path() / "sigchld.txt";
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "started with SIGCHLD ignored" : "started with SIGCHLD default");
    const int result = test_support::run_in_child([&] {
      signal(SIGCHLD, ignored ? SIG_IGN : SIG_DFL);
      win::take_child_statuses();
      for (int n = 0; n < 20; ++n) {
        const auto quick = win::start_process({"/bin/true"});
        if (!quick) return 2;
        if (!quick->wait(30000) || quick->exit_code() != 0) return 3;
      }
      const auto child = win::start_process({win::make_command_line({helper.string(), "sigchld", report.string()})});
      return child && child->wait(30000) && child->exit_code() == 0 ? 0 : 4;
    }, std::chrono::seconds(90));
    EXPECT_EQ(result, 0) << "-1: hung or ended abnormally; 2: a quick child taken for not started; 3: its status "
                            "lost; 4: the reporter failed";
    EXPECT_EQ(read_file(report), ignored ? "ignored" : "default");
  }
}

}  // namespace

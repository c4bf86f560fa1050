// Test processes in namespaces of their own: what they see, and that the status of the test
// still reaches ctest through the waiting parent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win/core/object_names.h"
#include "platform/win/core/session.h"
#include "tests/support/child_process.h"
#include "tests/support/held_port.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app_dir.h"

namespace {

using namespace test_support::isolate;

// True only when the run has all three namespaces of its own (network, shared memory and
// processes); with any subset the namespace tests below skip.
bool fully_isolated() { return test_support::isolated() == (network | shared_memory | processes); }

std::string self_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs one test of this program in a new process; its exit status (128 + signal when killed).
int run_own_test(const std::string& name) {
  // The child is this same program, filtered to one test and allowed to run disabled ones, so the
  // DISABLED_ tests below run only when asked for here.
  test_support::child_process run({self_program(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + name});
  if (!run.started()) return -1;
  // The child's output is read and dropped until read_line gives an empty string; only then is its
  // exit status waited for.
  while (!run.read_line().empty()) {
  }
  return run.wait();
}

TEST(Isolation, OnlyTheLoopbackDeviceAndItWorks) {
  if (!fully_isolated()) GTEST_SKIP() << "runs without namespaces of its own (needs root)";
  std::vector<std::string> devices;
  if (auto* names = if_nameindex()) {
    // The array from if_nameindex ends with an entry whose index is 0.
    for (auto* n = names; n->if_index != 0; ++n) devices.emplace_back(n->if_name);
    if_freenameindex(names);
  }
  // Any device other than loopback means the test shares the host's network.
  EXPECT_EQ(devices, std::vector<std::string>{"lo"});
  std::vector<std::string> in_sysfs;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    in_sysfs.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(in_sysfs, std::vector<std::string>{"lo"}) << "/sys shows the network of the test";

  test_support::held_port server(AF_INET6, 0);
  ASSERT_TRUE(server.bound());

  const int v4 = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to_v4{};
  to_v4.sin_family = AF_INET;
  to_v4.sin_port = htons(server.port());
  inet_pton(AF_INET, "127.0.0.1", &to_v4.sin_addr);
  EXPECT_EQ(connect(v4, reinterpret_cast<sockaddr*>(&to_v4), sizeof to_v4), 0) << "127.0.0.1";
  const int v6 = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 to_v6{};
  to_v6.sin6_family = AF_INET6;
  to_v6.sin6_port = htons(server.port());
  to_v6.sin6_addr = in6addr_loopback;
  EXPECT_EQ(connect(v6, reinterpret_cast<sockaddr*>(&to_v6), sizeof to_v6), 0) << "::1";
  close(v4);
  close(v6);
}

TEST(Isolation, OwnSharedMemoryAndOnlyOwnProcesses) {
  if (!fully_isolated()) GTEST_SKIP() << "runs without namespaces of its own (needs root)";
  // A shared-memory namespace of its own starts with /dev/shm empty, and the object folders must
  // be empty as well.
  EXPECT_TRUE(std::filesystem::is_empty("/dev/shm"));
  EXPECT_TRUE(std::filesystem::is_empty(win::session_directory())) << "the session folder holds per-user objects";
  EXPECT_TRUE(std::filesystem::is_empty(win::machine_wide_objects_folder())) << "root's machine-wide objects";
  test_support::child_process sleeper({"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper.started());
  std::vector<int> visible;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names under /proc are processes, so entries such as self are skipped.
    if (name.find_first_not_of("0123456789") == std::string::npos) visible.push_back(std::stoi(name));
  }
  std::sort(visible.begin(), visible.end());
  // With its own process namespace the test sees just PID 1, itself and the sleeper it started;
  // any other PID fails the comparison.
  EXPECT_EQ(visible, (std::vector<int>{1, getpid(), sleeper.pid()}));
}

// These three disabled tests give known outcomes (fail, abort, pass) whose statuses the last test
// checks.
TEST(Isolation, DISABLED_Fails) { FAIL() << "on purpose"; }

TEST(Isolation, DISABLED_Aborts) { std::abort(); }

TEST(Isolation, DISABLED_Passes) { SUCCEED(); }

// Whether a process holds the lock file's lock (one that this process could not take now).
bool locked_by_another(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A fresh descriptor's non-blocking exclusive flock fails while any other open file holds the
  // lock; closing the descriptor drops the lock again if it was taken.
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return taken;
}

std::vector<std::string> holding_test(const std::string& program) {
  return {program, "--gtest_also_run_disabled_tests", "--gtest_filter=Isolation.DISABLED_HoldsWhatItSharesUntilItsInputEnds"};
}

// Run without namespaces: the suite's shared name is locked for it, until its input ends.
TEST(Isolation, DISABLED_HoldsWhatItSharesUntilItsInputEnds) {
  // Started with the no-namespaces variable set, the child must run with no namespace and report
  // no problem.
  EXPECT_EQ(test_support::isolated(), 0u);
  EXPECT_EQ(test_support::isolation_problem(), "");
  // The flushed "holding" line tells the parent the lock is held.
  std::cout << "holding" << std::endl;
  // Blocks until the input ends, keeping the lock that long.
  for (std::string line; std::getline(std::cin, line);) {
  }
}

TEST(Isolation, WithoutNamespacesTheTestsTakeTurnsOnWhatTheyShare) {
  if (!fully_isolated()) GTEST_SKIP() << "this run holds the suite's lock itself (needs root)";
  const auto lock = test_support::test_lock_file("zorvik_isolation_test");
  test_support::scoped_env no_namespaces("ZORVIK_TEST_NO_NAMESPACES", "1");
  test_support::child_process first(holding_test(self_program()));
  ASSERT_TRUE(first.started());
  // An empty line means the child's output ended before it printed "holding".
  for (std::string line = first.read_line(); line != "holding"; line = first.read_line()) {
    ASSERT_FALSE(line.empty()) << "the first test ended before it held its lock";
  }
  EXPECT_TRUE(locked_by_another(lock));

  test_support::temp_app_dir folder;
  const auto second_output = folder.file("second.out");
  test_support::child_process second(holding_test(self_program()), second_output.string());
  // Started while the first child holds the lock, the second must still be running one second
  // later.
  EXPECT_FALSE(second.wait_for(std::chrono::seconds(1))) << "the second test ran while the first held the lock";
  // Ending the first child's input ends its loop and frees the lock for the second.
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), 0);
  const std::string output = folder.read_file("second.out");
  // The second child's output must show that it waited for the lock.
  EXPECT_NE(output.find("waiting for the lock 'zorvik_isolation_test'"), std::string::npos) << output;
  EXPECT_FALSE(locked_by_another(lock));
}

TEST(Isolation, TheTestsStatusIsTheProgramsStatus) {
  // Expected statuses: 0 for a pass, 1 for a failure, and 128 plus SIGABRT for an abort.
  EXPECT_EQ(run_own_test("Isolation.DISABLED_Passes"), 0);
  EXPECT_EQ(run_own_test("Isolation.DISABLED_Fails"), 1);
  EXPECT_EQ(run_own_test("Isolation.DISABLED_Aborts"), 128 + SIGABRT);
}

}  // namespace

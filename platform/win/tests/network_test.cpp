// IsNetworkAlive in a network namespace of the test's own, whose links the test sets up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/core/network.h"
#include "tests/support/child_process.h"
#include "tests/support/isolation.h"
#include "tests/support/scoped_env.h"

namespace {

// Runs ip(8), without the runtime a sanitized test run preloads.
bool ip(std::vector<std::string> arguments) {
  // The binary path goes first, so callers pass only ip's own arguments: {"link", "set", "lo",
  // "up"} runs /usr/sbin/ip link set lo up.
  arguments.insert(arguments.begin(), "/usr/sbin/ip");
  // LD_PRELOAD is held empty in this scope, while the command is started and waited on.
  test_support::scoped_env unsanitized("LD_PRELOAD", "");
  test_support::child_process command(arguments);
  // Success needs both a started child and exit status 0.
  return command.started() && command.wait() == 0;
}

TEST(network_test, alive_only_while_a_link_other_than_loopback_is_up_with_an_address) {
  // Without a namespace of its own, these ip commands would change the host's links.
  if (!(test_support::isolated() & test_support::isolate::network)) {
    GTEST_SKIP() << "needs a network namespace of its own";
  }
  struct step {
    std::vector<std::vector<std::string>> commands;
    BOOL alive;
    const char* state;
  };
  // Steps run in order, each on the links the earlier ones left; only lan0 up with its address
  // counts as alive.
  const std::vector<step> steps = {
      {{}, FALSE, "loopback down"},
      {{{"link", "set", "lo", "up"}}, FALSE, "loopback up"},
      {{{"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
        {"addr", "add", "10.77.0.1/24", "dev", "lan0"}},
       FALSE, "a link with an address, down"},
      {{{"link", "set", "lan0", "up"}}, TRUE, "the link up"},
      {{{"link", "set", "lan0", "down"}}, FALSE, "down again"},
  };
  for (const auto& s : steps) {
    for (const auto& command : s.commands) ASSERT_TRUE(ip(command)) << s.state;
    // Seeded nonzero, so an expected 0 shows IsNetworkAlive wrote the flags.
    DWORD flags = 0xFF;
    EXPECT_EQ(IsNetworkAlive(&flags), s.alive) << s.state;
    EXPECT_EQ(flags, s.alive ? NETWORK_ALIVE_LAN : 0u) << s.state;
    // A null flags pointer must still give the same answer.
    EXPECT_EQ(IsNetworkAlive(nullptr), s.alive) << s.state;
  }
}

}  // namespace

// The servers on their own ports; these tests hold ctest resource locks on the ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app_cashier/app_core.h"
#include "app_cashier/charge_linkage.h"
#include "app_shared/local_server.h"
#include "tests/support/held_port.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_app_dir.h"

namespace {

// Local addresses ("0100007F" for 127.0.0.1) of the IPv4 sockets listening on `port`.
std::vector<std::string> ipv4_listeners(int port) {
  // Reads the kernel's table of IPv4 TCP sockets. Each row's local address has the form
  // HEXADDR:HEXPORT.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line is a header and is skipped.
  std::getline(table, line);
  std::vector<std::string> addresses;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    // Keeps the rows whose state is 0A, the listening ones, and whose port matches once parsed as
    // hex. For example "0100007F:4079" gives 0x4079 = 16505.
    if (state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
      addresses.push_back(local.substr(0, colon));
    }
  }
  return addresses;
}

TEST(fixed_port_test, charge_linkage_listens_on_loopback_port_16505) {
  test_support::temp_app_dir app_dir;
  zorvik::charge_linkage_t linkage;
  ASSERT_TRUE(linkage.start());
  EXPECT_EQ(linkage.bound_port(), 16505);
  // Exactly one listener, bound to loopback only.
  EXPECT_EQ(ipv4_listeners(16505), std::vector<std::string>{"0100007F"});
  linkage.stop();
  // After stop the listening socket is gone.
  EXPECT_TRUE(ipv4_listeners(16505).empty());
}

// Another program holding the port first is an error naming the port and the billing program;
// the start line is written only after a bind that worked.
TEST(fixed_port_test, charge_linkage_on_a_port_taken_first_logs_an_error_and_no_start) {
  test_support::temp_app_dir app_dir;
  {
    // The inner block ends both the port holder and the linkage before the log is read.
    const test_support::held_port taken(AF_INET, 16505);
    zorvik::charge_linkage_t linkage;
    linkage.start();
    // A bind that fails leaves bound_port at 0.
    EXPECT_EQ(linkage.bound_port(), 0);
  }
  const auto lines = test_support::log_file_lines(app_dir.path(), "charge_linkage");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[error] charge linkage server not started: 127.0.0.1:16505 cannot be bound (Address already "
                      "in use); the billing program cannot reach the console."),
            lines.end());
  // The start line must be absent, because it is written only after a successful bind.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "[info] charge linkage server start."), lines.end());
}

TEST(fixed_port_test, the_file_server_listens_on_every_interface) {
  test_support::temp_app_dir app_dir;
  local_server_t server;
  std::string port = "9980";
  server.start(port);
  EXPECT_EQ(server.bound_port(), 9980);
  // 00000000 is the any-address, so this server listens on every interface.
  EXPECT_EQ(ipv4_listeners(9980), std::vector<std::string>{"00000000"});
}

TEST(fixed_port_test, the_core_serves_pages_from_9981_when_9980_is_taken) {
  test_support::temp_app_dir app_dir;
  local_server_t other;
  std::string port = "9980";
  // Another server takes 9980 before the core starts.
  other.start(port);
  ASSERT_EQ(other.bound_port(), 9980);
  app_core_t core;
  EXPECT_TRUE(core.start_local_services());
  // The core moves to the next port and reports it as text. The charge linkage keeps its fixed
  // port.
  EXPECT_EQ(core.local_port(), "9981");
  EXPECT_EQ(core.local_server().bound_port(), 9981);
  EXPECT_EQ(core.charge_linkage().bound_port(), 16505);
}

}  // namespace

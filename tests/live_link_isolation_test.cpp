// A test process whose network has a live link beside the loopback device (isolate::network_link),
// as the end-to-end suites get it: both ends of the link are there, and its address is up.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/isolation.h"

namespace {

using namespace test_support::isolate;

TEST(LiveLinkIsolation, TheLinkIsUpWithItsAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "runs without namespaces of its own (needs root)";
  ASSERT_TRUE(test_support::isolated() & network) << "no network of its own";
  EXPECT_TRUE(test_support::isolated() & network_link) << "the link was not set up";

  std::vector<std::string> devices;
  if (auto* names = if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) devices.emplace_back(n->if_name);
    if_freenameindex(names);
  }
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<std::string>{"lo", "zv0", "zv1"}));

  std::vector<std::string> up_addresses;
  ifaddrs* all = nullptr;
  ASSERT_EQ(getifaddrs(&all), 0);
  for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    up_addresses.push_back(std::string(entry->ifa_name) + " " + text);
  }
  freeifaddrs(all);
  std::sort(up_addresses.begin(), up_addresses.end());
  EXPECT_EQ(up_addresses, (std::vector<std::string>{"lo 127.0.0.1", "zv0 192.0.2.1"}));
}

}  // namespace

#include "app_shared/http_listener/peer_accounts.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using zorvik::http::peer_lookup_t;
using zorvik::http::peer_t;

// A listening socket on 127.0.0.1 at a port of the system's choice.
struct loopback_listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};

  loopback_listener() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  ~loopback_listener() { close(fd); }

  // A client connected to the listener, and the accepted end of its connection.
  std::pair<int, int> connection() const {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 5000), 1);
    return {client, accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)};
  }
};

TEST(peer_accounts, a_peer_of_this_account_on_loopback_is_counted_by_its_account_and_is_the_programs_own) {
  loopback_listener listener;
  const auto [client, accepted] = listener.connection();
  peer_lookup_t lookup;
  lookup.open();
  const peer_t peer = lookup.identify(accepted);
  EXPECT_EQ(peer.key, "account " + std::to_string(geteuid()));
  EXPECT_TRUE(peer.own);
  EXPECT_EQ(peer.address, "127.0.0.1");
  close(client);
  close(accepted);
}

// A peer that reset its connection before the server looked at it has no address to count it
// by: it shares the count of peers of no known account, never a count of its own.
TEST(peer_accounts, a_peer_gone_before_it_was_looked_at_counts_as_account_unknown) {
  loopback_listener listener;
  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto [client, accepted] = listener.connection();
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  close(client);
  pollfd hung_up{accepted, POLLIN, 0};
  ASSERT_EQ(poll(&hung_up, 1, 5000), 1);
  char byte;
  recv(accepted, &byte, 1, 0);  // takes the reset: the socket has no peer from here on
  peer_lookup_t lookup;
  lookup.open();
  for (const int sock : {unconnected, accepted}) {
    const peer_t peer = lookup.identify(sock);
    EXPECT_EQ(peer.key, "account unknown");
    EXPECT_EQ(peer.address, "an unknown address");
    EXPECT_FALSE(peer.own);
  }
  close(unconnected);
  close(accepted);
}

}  // namespace

/*
 * Exercises icmp_ping_t in two ways. The ping tests send real echo requests to loopback over raw
 * sockets and skip unless run as root. Two of them fork so that lost privileges or a private
 * network namespace stay inside a child. The match tests feed hand-built reply datagrams to the
 * static match_reply, which checks the type, identifier, sequence and lengths before it fills in a
 * reply.
 */
#include "cpp_lib/framework/icmp_ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

namespace {

const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

TEST(IcmpPing, EchoFromLoopbackReportsSequenceSizeAndTtl) {
  if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
  icmp_ping_t pinger;
  icmp_ping_reply_t reply;
  ASSERT_EQ(pinger.ping(loopback, &reply), 1);
  // Sequence numbers count per process from 1, so this holds only when this test sends the
  // process's first request.
  EXPECT_EQ(reply.sequence, 1) << "the first request of the process";
  EXPECT_EQ(reply.bytes, 32u);
  EXPECT_EQ(reply.ttl, 64u);
  EXPECT_LT(reply.round_trip_ms, 2000u);
  ASSERT_EQ(pinger.ping(loopback, &reply), 1);
  EXPECT_EQ(reply.sequence, 2);
  // With a null reply, ping returns 1 as soon as the request is sent and does not wait for an
  // answer.
  EXPECT_EQ(pinger.ping(loopback, nullptr), 1) << "sent, not waited for";
  pinger.close();
  EXPECT_EQ(pinger.ping(loopback, &reply), 0) << "closed";
}

TEST(IcmpPing, ConcurrentPingersEachGetTheirOwnReply) {
  if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
  constexpr int count = 4;
  icmp_ping_reply_t replies[count];
  int results[count] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      icmp_ping_t pinger;
      // Each thread writes only its own slot of results and replies. A result of 0 is retried, up
      // to 5 sends.
      for (int n = 0; n < 5 && results[i] == 0; ++n) results[i] = pinger.ping(loopback, &replies[i]);
    });
  for (auto& t : threads) t.join();
  std::set<std::uint16_t> sequences;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(results[i], 1);
    sequences.insert(replies[i].sequence);
  }
  // Four distinct sequence numbers show that no thread accepted the reply meant for another
  // thread's request.
  EXPECT_EQ(sequences.size(), static_cast<std::size_t>(count));
}

TEST(IcmpPing, WithoutRawSocketRightsEveryPingFailsAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  // EXPECT_EXIT runs the body in a child, so the dropped ids never reach the test process. The
  // group ids are dropped before the user ids, because afterwards the process may no longer change
  // its groups. Exit code 3 means the drop failed. Exit 0 requires a failed ping in under 1000 ms,
  // which shows it never waited for a reply.
  EXPECT_EXIT(
      {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        icmp_ping_t pinger;
        icmp_ping_reply_t reply;
        const auto start = icmp_ping_t::now_ms();
        const int result = pinger.ping(loopback, &reply);
        _exit(result == 0 && icmp_ping_t::now_ms() - start < 1000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// In a private network namespace whose loopback ignores echo requests nothing answers, and no
// packet leaves the test. Exit code: 0 the ping failed after its full wait, 1 it did not, 2 the
// namespace could not be made.
[[noreturn]] void ping_where_nobody_answers() {
  // A hang ends in SIGALRM after 60 s, which the parent reports through WTERMSIG.
  alarm(60);
  if (unshare(CLONE_NEWNET) != 0) _exit(2);
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // Loopback starts out down in a fresh namespace, so it is brought up before anything can be sent
  // on it.
  if (control < 0 || ioctl(control, SIOCGIFFLAGS, &request) != 0) _exit(2);
  request.ifr_flags |= IFF_UP;
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) _exit(2);
  const int ignore = open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
  if (ignore < 0 || write(ignore, "1", 1) != 1) _exit(2);
  close(ignore);
  icmp_ping_t pinger;
  icmp_ping_reply_t reply;
  const std::uint32_t start = icmp_ping_t::now_ms();
  const int result = pinger.ping(loopback, &reply);
  const std::uint32_t waited = icmp_ping_t::now_ms() - start;
  // The unsigned difference stays correct even if now_ms wraps between the two readings.
  _exit(result == 0 && waited >= 2000 ? 0 : 1);
}

TEST(IcmpPing, UnansweredEchoFailsAfterTheTwoSecondWait) {
  if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) ping_where_nobody_answers();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the ping succeeded or gave up early";
}

// An echo reply datagram: 20-byte IP header with TTL 57, then the ICMP message.
std::vector<std::uint8_t> datagram(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::uint32_t sent,
                                   std::size_t payload) {
  // The version byte 0x45 declares a 20-byte header, and the TTL sits at byte 8. The ICMP type is
  // at byte 20, the id at 24, the sequence at 26 and the send time at 28, all stored in host byte
  // order.
  std::vector<std::uint8_t> d(20 + 12 + payload);
  d[0] = 0x45;
  d[8] = 57;
  d[20] = type;
  std::memcpy(&d[24], &id, 2);
  std::memcpy(&d[26], &seq, 2);
  std::memcpy(&d[28], &sent, 4);
  return d;
}

TEST(IcmpPingMatch, AcceptsOnlyTheWholeReplyToOurRequest) {
  icmp_ping_reply_t reply;
  const auto good = datagram(0, 77, 5, 1000, 32);
  // The round trip is 1012 - 1000 = 12 ms. Bytes counts what follows the 20 + 12 header bytes: 64
  // - 32 = 32.
  ASSERT_TRUE(icmp_ping_t::match_reply(good.data(), good.size(), 77, 5, 1012, reply));
  EXPECT_EQ(reply.sequence, 5);
  EXPECT_EQ(reply.round_trip_ms, 12u);
  EXPECT_EQ(reply.bytes, 32u);
  EXPECT_EQ(reply.ttl, 57u);

  const auto request = datagram(8, 77, 5, 1000, 32);
  const auto other_id = datagram(0, 78, 5, 1000, 32);
  const auto other_seq = datagram(0, 77, 6, 1000, 32);
  EXPECT_FALSE(icmp_ping_t::match_reply(request.data(), request.size(), 77, 5, 1012, reply));
  EXPECT_FALSE(icmp_ping_t::match_reply(other_id.data(), other_id.size(), 77, 5, 1012, reply));
  EXPECT_FALSE(icmp_ping_t::match_reply(other_seq.data(), other_seq.size(), 77, 5, 1012, reply));
  for (std::size_t cut : {0u, 1u, 8u, 20u, 31u})
    EXPECT_FALSE(icmp_ping_t::match_reply(good.data(), cut, 77, 5, 1012, reply)) << cut << " bytes";
  EXPECT_TRUE(icmp_ping_t::match_reply(good.data(), 32, 77, 5, 1012, reply)) << "header and 12 bytes suffice";
  EXPECT_EQ(reply.bytes, 0u);
  auto long_header = good;
  // A header of 15 words is 60 bytes. Adding the 12 ICMP bytes needs 72, more than the 64 that
  // were received.
  long_header[0] = 0x4F;  // claims 60 header bytes
  EXPECT_FALSE(icmp_ping_t::match_reply(long_header.data(), long_header.size(), 77, 5, 1012, reply));
}

}  // namespace

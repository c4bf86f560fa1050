#pragma once
// ICMP echo over a raw socket (needs root or CAP_NET_RAW): one request per ping, the reply
// matched by identifier (the process id) and sequence number.
#include <cstddef>
#include <cstdint>
#include <vector>

struct icmp_ping_reply_t {
  std::uint16_t sequence = 0;
  std::uint32_t round_trip_ms = 0;
  std::uint32_t bytes = 0;  // reply payload: received length - IP header length - 12
  std::uint32_t ttl = 0;
};

class icmp_ping_t {
 public:
  // Opens the raw socket; without the right to, the object is not ready and every ping fails.
  icmp_ping_t();
  ~icmp_ping_t();
  icmp_ping_t(const icmp_ping_t&) = delete;
  icmp_ping_t& operator=(const icmp_ping_t&) = delete;

  // Pings the IPv4 address (network byte order) and waits up to 2000 ms for the reply.
  // 1 on success, 0 on failure; with a null reply it returns 1 once the request is sent.
  int ping(std::uint32_t address, icmp_ping_reply_t* reply);
  // Closes the socket; also done by the destructor.
  void close();

  // The millisecond clock: boot-time ticks at first use, then advancing with local wall time.
  static std::uint32_t now_ms();

  // Whether a received datagram (IP header included) is the echo reply with this identifier
  // and sequence; fills reply when it is. Datagrams too short to hold the reply's header
  // never match.
  static bool match_reply(const std::uint8_t* datagram, std::size_t length, std::uint16_t identifier,
                          std::uint16_t sequence, std::uint32_t received_at, icmp_ping_reply_t& reply);

 private:
  static constexpr std::size_t request_size = 44;
  int socket_ = -1;
  std::uint16_t identifier_;
  std::vector<std::uint8_t> request_;
  bool ready_ = false;
};

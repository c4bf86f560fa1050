/*
 * Sends ICMP echo requests over a raw socket and, when asked, waits for the matching reply. The
 * constructor opens the socket and sizes the request buffer. ping writes type, identifier (the
 * process id cut to 16 bits), a process-wide sequence number and the send time from now_ms, then
 * checksums and sends the buffer. It then polls in 10 ms steps for up to 2 s, and match_reply
 * accepts only an echo reply carrying this identifier and sequence. close frees socket and buffer,
 * after which ping returns 0.
 */
#include "cpp_lib/framework/icmp_ping.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr std::uint8_t echo_request = 8;
constexpr std::uint8_t echo_reply = 0;
constexpr std::uint32_t reply_wait_ms = 2000;
constexpr int poll_interval_ms = 10;
constexpr std::size_t receive_size = 4096;
// Type, code, checksum, identifier, sequence and send time: the least a reply must hold.
constexpr std::size_t reply_header_bytes = 12;

std::atomic<std::uint16_t> sequence_counter{0};

void put16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, sizeof v); }
void put32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }
std::uint16_t get16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

std::uint16_t checksum(const std::vector<std::uint8_t>& data) {
  std::uint32_t sum = 0;
  // 16-bit words are summed in memory order and the carries folded back in. A sum of 0x2FFFE folds
  // to 0x10000, then 0x10001, and the complement cut to 16 bits is 0xFFFE.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += get16(&data[i]);
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum);
}

std::int64_t milliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::int64_t local_time_ms() {
  const std::int64_t utc = milliseconds(CLOCK_REALTIME);
  const time_t seconds = static_cast<time_t>(utc / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  return utc + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

}  // namespace

icmp_ping_t::icmp_ping_t() : identifier_(static_cast<std::uint16_t>(getpid())) {
  socket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket_ < 0) return;
  request_.resize(request_size);
  ready_ = true;
}

icmp_ping_t::~icmp_ping_t() { close(); }

void icmp_ping_t::close() {
  request_.clear();
  request_.shrink_to_fit();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  ready_ = false;
}

std::uint32_t icmp_ping_t::now_ms() {
  static std::once_flag once;
  static std::int64_t base_ticks = 0;
  static std::int64_t base_local = 0;
  std::call_once(once, [] {
    base_ticks = milliseconds(CLOCK_BOOTTIME);
    base_local = local_time_ms();
  });
  // The stamp is boot-clock milliseconds at the first call, advanced by the local wall time
  // elapsed since then and cut to 32 bits. Only differences between two stamps are used.
  return static_cast<std::uint32_t>(base_ticks + (local_time_ms() - base_local));
}

int icmp_ping_t::ping(std::uint32_t address, icmp_ping_reply_t* reply) {
  if (!ready_) return 0;
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = address;

  const std::uint32_t sent_at = now_ms();
  const std::uint16_t sequence = ++sequence_counter;
  std::fill(request_.begin(), request_.end(), 0);
  request_[0] = echo_request;
  put16(&request_[4], identifier_);
  put16(&request_[6], sequence);
  put32(&request_[8], sent_at);
  // The checksum is computed while its own field is still zero from the fill above.
  put16(&request_[2], checksum(request_));
  if (sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<sockaddr*>(&destination),
             sizeof destination) < 0)
    return 0;
  // When no reply is wanted, success means only that the send went out.
  if (!reply) return 1;

  std::vector<std::uint8_t> datagram(receive_size);
  // Unsigned subtraction keeps the elapsed time right even when the 32-bit stamp wraps.
  while (now_ms() - sent_at < reply_wait_ms) {
    pollfd readable{socket_, POLLIN, 0};
    if (poll(&readable, 1, poll_interval_ms) != 1) continue;
    const std::uint32_t received_at = now_ms();
    const ssize_t length = recv(socket_, datagram.data(), datagram.size(), 0);
    // The raw socket receives every ICMP datagram, so unmatched ones are dropped and the wait goes
    // on.
    if (length > 0 && match_reply(datagram.data(), static_cast<std::size_t>(length), identifier_, sequence,
                                  received_at, *reply))
      return 1;
  }
  return 0;
}

bool icmp_ping_t::match_reply(const std::uint8_t* datagram, std::size_t length, std::uint16_t identifier,
                              std::uint16_t sequence, std::uint32_t received_at, icmp_ping_reply_t& reply) {
  constexpr std::size_t ttl_offset = 8;
  // The TTL sits at byte 8 of the IP header, so shorter datagrams are refused.
  if (length <= ttl_offset) return false;
  // The header length is the low nibble times 4: a first byte of 0x45 gives a 20-byte header.
  const std::size_t header = (datagram[0] & 0x0F) * 4u;
  if (length < header + reply_header_bytes) return false;
  const std::uint8_t* icmp = datagram + header;
  if (get16(icmp + 4) != identifier || icmp[0] != echo_reply || get16(icmp + 6) != sequence) return false;
  reply.sequence = sequence;
  // The round trip uses the send time echoed back in the reply, and the 32-bit subtraction wraps
  // like the stamps.
  reply.round_trip_ms = received_at - get32(icmp + 8);
  // Payload after the 12 fixed bytes: an 84-byte datagram with a 20-byte IP header gives 84 − 20 −
  // 12 = 52.
  reply.bytes = static_cast<std::uint32_t>(length - header - reply_header_bytes);
  reply.ttl = datagram[ttl_offset];
  return true;
}

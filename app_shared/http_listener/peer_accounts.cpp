/*
 * Finds who is at the other end of an accepted TCP connection, so the server can count and limit
 * its connections. identify reads the connection's remote and local addresses, turns the remote
 * one into numeric text, and asks local_account for the account that owns the peer's own socket.
 * local_account sends one sock_diag query over a netlink socket that stays open between lookups,
 * then waits for the answer whose sequence number matches. The peer's key becomes "account N" when
 * the account is found, "account unknown" for a loopback peer without one, and "address X"
 * otherwise.
 */
#include "app_shared/http_listener/peer_accounts.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win/core/sock_diag.h"

namespace zorvik::http {
namespace {

bool is_loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family != AF_INET6) return false;
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  // An IPv6 socket can also see an IPv4 loopback peer as ::ffff:127.x.x.x, so that form counts as
  // loopback too.
  return IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
}

// An address of a socket table entry (of `family`) as an IPv6 address, an IPv4 one mapped.
in6_addr as_ipv6(uint8_t family, const __be32 (&address)[4]) {
  in6_addr ip{};
  if (family == AF_INET) {
    // Builds the ::ffff:a.b.c.d form, with bytes 10 and 11 set to 0xff and the IPv4 address in the
    // last four, so entries of either family compare in one layout.
    ip.s6_addr[10] = ip.s6_addr[11] = 0xff;
    std::memcpy(ip.s6_addr + 12, address, 4);
  } else {
    std::memcpy(ip.s6_addr, address, sizeof ip.s6_addr);
  }
  return ip;
}

// True when the socket table's `entry` is the connected socket `request` asks for. Without one
// the kernel answers with what else it finds: a socket listening on the asked port (for a peer
// elsewhere), or what is left of a socket its owner already closed (no inode, root's uid).
bool is_asked_connected_socket(const inet_diag_msg& entry, const inet_diag_req_v2& request) {
  // The entry and the request are each converted by their own family before the 16 bytes are
  // compared.
  const auto same_address = [&](const __be32(&found)[4], const __be32(&asked)[4]) {
    const in6_addr a = as_ipv6(entry.idiag_family, found), b = as_ipv6(request.sdiag_family, asked);
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  // Both sides carry their ports in network byte order: the request's come straight from sin_port
  // or sin6_port.
  return entry.idiag_state != TCP_LISTEN && entry.idiag_state != TCP_TIME_WAIT && entry.idiag_inode != 0 &&
         entry.id.idiag_sport == request.id.idiag_sport && entry.id.idiag_dport == request.id.idiag_dport &&
         same_address(entry.id.idiag_src, request.id.idiag_src) && same_address(entry.id.idiag_dst, request.id.idiag_dst);
}

}  // namespace

void address_text(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  // The numeric flags keep getnameinfo from making a DNS query, and atoi turns a service string
  // such as "8080" into 8080.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

peer_lookup_t::~peer_lookup_t() {
  if (diag >= 0) ::close(diag);
}

void peer_lookup_t::open() {
  if (diag >= 0) return;
  diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return;
  // With a one-second receive timeout, a kernel that does not answer makes recv fail, so the
  // lookup returns nothing instead of holding up the accept loop.
  const timeval answer_wait{1, 0};
  setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &answer_wait, sizeof answer_wait);
}

peer_t peer_lookup_t::identify(socket_t sock) {
  peer_t peer;
  sockaddr_storage remote{}, local{};
  socklen_t remote_length = sizeof remote, local_length = sizeof local;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) {
    // A peer that has already reset gets the same shared key as other unknown loopback peers, and
    // own stays false.
    peer.address = "an unknown address";
    peer.key = "account unknown";
    return peer;
  }
  int port = 0;
  address_text(remote, remote_length, peer.address, port);
  std::optional<uid_t> account;
  // The local end is needed because it is the destination of the peer's socket; if getsockname
  // fails, no account is looked up.
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_length) == 0) account = local_account(remote, local);
  if (account) {
    peer.key = "account " + std::to_string(*account);
    // For example, in a process whose effective uid is 1000, a peer socket owned by 1000 gets the
    // key "account 1000" with own set, and so does one owned by uid 0.
    peer.own = *account == 0 || *account == geteuid();
  } else if (is_loopback(remote)) {
    peer.key = "account unknown";
  } else {
    peer.key = "address " + peer.address;
  }
  return peer;
}

std::optional<uid_t> peer_lookup_t::local_account(const sockaddr_storage& peer, const sockaddr_storage& local) {
  // A remote address and a local address of different families cannot describe one socket.
  if (peer.ss_family != local.ss_family) return std::nullopt;
  inet_diag_req_v2 request{};
  request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for; is_asked_connected_socket drops listeners, TIME_WAIT entries and
  // closed remains.
  request.idiag_states = ~0u;
  // With no cookie given, the kernel matches the socket by its addresses and ports alone.
  request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The peer's socket: its source is this connection's remote end.
  if (peer.ss_family == AF_INET) {
    const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in&>(local);
    request.sdiag_family = AF_INET;
    request.id.idiag_sport = from.sin_port;
    request.id.idiag_dport = to.sin_port;
    std::memcpy(request.id.idiag_src, &from.sin_addr, sizeof from.sin_addr);
    std::memcpy(request.id.idiag_dst, &to.sin_addr, sizeof to.sin_addr);
  } else if (peer.ss_family == AF_INET6) {
    const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
    request.id.idiag_sport = from.sin6_port;
    request.id.idiag_dport = to.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&to.sin6_addr)) {
      // The kernel keeps such a connection under its IPv4 addresses.
      request.sdiag_family = AF_INET;
      std::memcpy(request.id.idiag_src, from.sin6_addr.s6_addr + 12, 4);
      std::memcpy(request.id.idiag_dst, to.sin6_addr.s6_addr + 12, 4);
    } else {
      request.sdiag_family = AF_INET6;
      // The scope id tells apart link-local addresses that are the same on different interfaces.
      request.id.idiag_if = from.sin6_scope_id;
      std::memcpy(request.id.idiag_src, &from.sin6_addr, sizeof from.sin6_addr);
      std::memcpy(request.id.idiag_dst, &to.sin6_addr, sizeof to.sin6_addr);
    }
  } else {
    return std::nullopt;
  }
  // Each query gets a new sequence number, which the answer loop compares against nlmsg_seq.
  const auto message = win::sock_diag::framed(request, ++sequence);
  // Calling open here lets a lookup retry a netlink socket that failed to open earlier.
  open();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (diag < 0 || sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
                      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // Answers to earlier lookups that came too late are passed over; an error message instead
  // (ENOENT) when no socket of this machine fits.
  for (;;) {
    alignas(nlmsghdr) char answer[4096];
    const ssize_t got = recv(diag, answer, sizeof answer, 0);
    // Only EINTR is retried; a timeout or an empty read ends the lookup with nothing.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    auto left = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      // A message with another number answers an earlier lookup whose wait had already timed out;
      // if a whole datagram is skipped, the loop reads again.
      if (header->nlmsg_seq != sequence) continue;
      const auto* entry = win::sock_diag::entry_of<inet_diag_msg>(*header);
      // The first message with this query's number decides the result, so an error answer or a
      // socket other than the asked one gives nothing.
      if (!entry || !is_asked_connected_socket(*entry, request)) return std::nullopt;
      return entry->idiag_uid;
    }
  }
}

}  // namespace zorvik::http

#pragma once
// Who is at the other end of a server's connection, for its limits: a peer on this machine by
// the account owning its socket, a peer elsewhere by its address.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

namespace zorvik::http {

struct peer_t {
  std::string address;  // numeric, for log lines
  std::string key;      // what its connections are counted by: its local account, else its address
  bool own = false;     // the program's own account or root, never limited or shut for another
};

// The numeric text and port of `address`; both left as they are when it has none.
void address_text(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port);

// Who is at the other end of an accepted connection: a peer on this machine by the account
// owning its socket, looked up in the kernel's socket table (sock_diag) through a netlink
// socket opened when the accept loop starts and kept, so that a lookup needs no descriptor
// while the process is short of them. Used by the accept loop alone.
class peer_lookup_t {
 public:
  peer_lookup_t() = default;
  peer_lookup_t(const peer_lookup_t&) = delete;
  peer_lookup_t& operator=(const peer_lookup_t&) = delete;
  ~peer_lookup_t();

  // Opens the netlink socket when it is not open yet.
  void open();

  // A peer on this machine is counted by its account. A peer whose account is not known (its
  // socket already closed, or the lookup failed) is never the program's own: on a loopback
  // address, or at no address at all (it reset before it was looked at), all such peers share
  // one count; elsewhere each address has its own.
  peer_t identify(socket_t sock);

 private:
  // The account owning the connected socket whose source is `peer` and destination `local`;
  // nothing when no such socket is on this machine or the kernel does not answer.
  std::optional<uid_t> local_account(const sockaddr_storage& peer, const sockaddr_storage& local);

  int diag = -1;
  uint32_t sequence = 0;
};

}  // namespace zorvik::http

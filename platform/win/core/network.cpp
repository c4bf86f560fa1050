/*
 * Reports whether the machine is on a network by scanning getifaddrs for a non-loopback interface
 * that is up and holds an IPv4 or IPv6 address.
 */
#include "platform/win/core/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

bool counts_as_network(const ifaddrs& entry) {
  // Entries with no address are skipped.
  if (!entry.ifa_addr) return false;
  const int family = entry.ifa_addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return false;
  return (entry.ifa_flags & IFF_UP) && !(entry.ifa_flags & IFF_LOOPBACK);
}

}  // namespace

BOOL IsNetworkAlive(DWORD* flags) {
  if (flags) *flags = 0;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, the result is FALSE with flags already 0.
  if (getifaddrs(&list) != 0) return FALSE;
  bool alive = false;
  // The scan stops at the first qualifying entry.
  for (const ifaddrs* entry = list; entry && !alive; entry = entry->ifa_next) {
    alive = counts_as_network(*entry);
  }
  freeifaddrs(list);
  if (alive && flags) *flags = NETWORK_ALIVE_LAN;
  return alive ? TRUE : FALSE;
}

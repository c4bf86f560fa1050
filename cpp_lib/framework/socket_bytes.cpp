// The kernel's tcp_info (glibc's lacks the byte counts); kept apart from the C library's TCP header.
#include "cpp_lib/framework/socket_bytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace sys_util {

std::uint64_t tcp_bytes_received(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  const socklen_t counted = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
  return length >= counted ? info.tcpi_bytes_received : 0;
}

}  // namespace sys_util

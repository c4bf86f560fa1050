#pragma once
// What the system counts for a connected TCP socket.
#include <cstdint>

namespace sys_util {

// The bytes the connection has received so far; 0 when the system does not tell.
std::uint64_t tcp_bytes_received(int socket);

}  // namespace sys_util

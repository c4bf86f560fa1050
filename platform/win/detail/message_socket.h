#pragma once
// This process's message socket in the session folder, through which other processes of the
// session find its windows and send or post to them. Only peers of the same user are served.
#include <cstdint>

namespace win::detail {

// Starts listening (idempotent); false when the session folder cannot be used.
bool open_message_socket();
// Stops listening and removes the socket file.
void close_message_socket();

// The wire format: a connection carries one request_header and its payload, answered by one
// message_reply and its payload.
enum class request_kind : std::uint32_t { find = 1, owner = 2, send = 3, post = 4, show = 5 };
enum class reply_status : std::int32_t { ok = 0, not_mine = 1, failed = 2 };

constexpr std::uint32_t protocol_magic = 0x5A574D31;  // "ZWM1"
constexpr std::uint32_t no_timeout = 0xFFFFFFFF;
// Largest payload either way; a longer frame is dropped unread.
constexpr std::uint32_t largest_payload = 16 * 1024 * 1024;
// Connections served at once; more are closed at once.
constexpr int most_connections = 16;

struct request_header {
  std::uint32_t magic = protocol_magic;
  request_kind kind{};
  std::uint64_t window = 0;
  std::uint32_t message = 0;
  std::uint32_t timeout_ms = no_timeout;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::uint32_t payload_size = 0;
  std::uint32_t reserved = 0;
};

struct message_reply {
  reply_status status = reply_status::failed;
  std::uint32_t payload_size = 0;  // bytes following the reply (WM_GETTEXT's text)
  std::int64_t result = 0;
};

}  // namespace win::detail

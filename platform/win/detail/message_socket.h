#pragma once
// This process's message socket in the session folder, through which other processes of the
// session find its windows and send or post to them. Only peers of the same user are served.

namespace win::detail {

// Starts listening (idempotent); false when the session folder cannot be used.
bool open_message_socket();
// Stops listening and removes the socket file.
void close_message_socket();

}  // namespace win::detail

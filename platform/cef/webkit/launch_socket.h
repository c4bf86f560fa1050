// The socket on which an engine process WebKit starts sends WebKit its id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win/core/process.h"

namespace cef_webkit {

enum class launch_state {
  id_sent,     // the process sent WebKit its id (or was given no socket for it)
  id_unsent,   // it has not yet: WebKit still waits on the socket
  not_known,   // it cannot be told
};

struct launch_check {
  launch_state state = launch_state::not_known;
  // While the id is unsent: a copy of the process's end of the socket in this process
  // (close-on-exec), which the caller owns; -1 otherwise.
  int socket = -1;
};

// Whether `process`, an engine process of this program, has sent WebKit its id. The socket is the
// descriptor its fourth argument names until the id is sent; the process then closes it and the
// number may come to name any other descriptor of it. It is the launch socket only while its other
// end is a socket of this program that takes the sender's credentials.
launch_check check_launch(const win::process& process);

// A web process WebKit started, with a copy of its end of the launch socket taken before the
// process ran: whatever the process does, WebKit's wait for its id is never cut short by it.
struct started_web_process {
  std::uint32_t id = 0;  // 0 when it ended before its id could be told
  std::shared_ptr<win::process> process;  // null when it ended before it could be opened
  int launch_socket = -1;  // the copy (close-on-exec), which the taker owns; -1 when none was made
};

// The web processes WebKit started since the last call, in their order. GUI thread.
std::vector<started_web_process> take_started_web_processes();

// Keeps a copy of the launch socket of a process that ended, or is ended, before it sent its id
// open until the program exits: WebKit waits on the socket for as long as the program runs, and
// stops the program when it closes unread.
void hold_until_exit(int launch_socket);

}  // namespace cef_webkit

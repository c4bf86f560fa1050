// The socket on which an engine process WebKit starts sends WebKit its id.
#pragma once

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

// A copy (close-on-exec, owned by the caller) of the launch socket WebKit hands a web process it is
// about to start, found from the arguments it starts the process with; -1 for any other process,
// and when no copy can be made (with a line).
int copy_of_web_process_launch_socket(const char* const* arguments);

// Keeps a copy of the launch socket of a process that ended, or is ended, before it sent its id
// open until the program exits: WebKit waits on the socket for as long as the program runs, and
// stops the program when it closes unread.
void hold_until_exit(int launch_socket);

}  // namespace cef_webkit

#pragma once
// The per-user folder shared by the processes of one desktop session: message sockets,
// registered message names, window numbers. It is $ZORVIK_SESSION_DIR when set, else
// $XDG_RUNTIME_DIR/zorvik, else /tmp/zorvik-<uid>; created with mode 0700 on first use and
// refused when another user owns it.
#include <string>

namespace win {

// Empty when the folder cannot be created or is not the user's own.
std::string session_directory();

// Points the session at another folder (tests; call before any window or message use).
void set_session_directory(const std::string& path);

}  // namespace win

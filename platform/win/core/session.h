#pragma once
// The per-user folder shared by the processes of one desktop session: message sockets,
// registered message names, window numbers. It is $ZORVIK_SESSION_DIR when set, else
// $XDG_RUNTIME_DIR/zorvik, else /tmp/zorvik-<uid>, or, when that one is not this user's own,
// ${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-session. Created with mode 0700 on first use; a folder
// another user owns, or one open to other users, is never used (a line on stderr says which
// folder was refused and which is used instead).
#include <string>

namespace win {

// Empty when no such folder can be made or is this user's own.
std::string session_directory();

// Points the session at another folder (tests; call before any window or message use).
void set_session_directory(const std::string& path);

}  // namespace win

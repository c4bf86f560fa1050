#pragma once
// The per-user folder shared by the processes of one desktop session: message sockets,
// registered message names, window numbers. It is $ZORVIK_SESSION_DIR when set, else
// $XDG_RUNTIME_DIR/zorvik, else root's /run/zorvik-session (for root only), else
// ${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-session; never in a place other accounts share. Created
// with mode 0700 on first use; a folder another user owns, or one open to other users, is never
// used (a line on stderr says which folder was refused and which is used instead, or that there
// is none).
#include <string>

namespace win {

// Empty when no such folder can be made or is this user's own.
std::string session_directory();

// Points the session at another folder (tests; call before any window or message use).
void set_session_directory(const std::string& path);

}  // namespace win

#pragma once
// The end of the program's session as a window message: SIGTERM (a service manager's stop, and
// logind's to the session's processes at logout), SIGINT (Ctrl+C) and SIGHUP (the session's
// terminal or login went away) post WM_ENDSESSION (wParam TRUE) to one window. The signals are
// caught by a handler that only writes to a pipe; a thread reading the pipe posts the message.
// The loss of the X display is not one of them: GTK ends the program then.
#include "platform/win/types.h"

namespace win {

// Starts (or moves) the delivery to `window`; a null window stops it and restores the previous
// handling of the signals. Any thread.
void post_session_end_to(HWND window);

}  // namespace win

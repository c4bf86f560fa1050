#pragma once
// The end of the program's session as a window message: SIGTERM, SIGINT and the end of the
// desktop session post WM_ENDSESSION (wParam TRUE) to one window. The signals are caught by a
// handler that only writes to a pipe; a thread reading the pipe posts the message. The desktop
// session ends, as seen here, when the X display connection of the GUI thread is lost (the X
// server went away): while a window is to be told, the gtk backend then keeps the process alive
// instead of exiting (status 1), so that the window can shut down in order.
#include "platform/win/types.h"

namespace win {

// Starts (or moves) the delivery to `window`; a null window stops it and restores the default
// handling of the signals. Any thread.
void post_session_end_to(HWND window);

// The desktop session ended (the gtk backend reports it; tests simulate it). False when no
// window is to be told.
bool desktop_session_ended();

}  // namespace win

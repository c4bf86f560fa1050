#pragma once
// The end of the program's session as a window message: SIGTERM (a service manager's stop, and
// logind's to the session's processes at logout), SIGINT (Ctrl+C) and SIGHUP (the session's
// terminal or login went away) post WM_ENDSESSION (wParam TRUE) to one window. The signals are
// caught by a handler that only writes to a pipe; a thread reading the pipe posts the message.
// The loss of the X display is not one of them: GTK ends the program then.
#include <chrono>
#include <functional>

#include "platform/win/types.h"

namespace win {

// Starts (or moves) the delivery to `window`; a null window stops it, forgets a signal that came
// and restores the previous handling of the signals. Any thread.
void post_session_end_to(HWND window);

// Catches the signals from now on, before there is a window to tell (start-up): a signal makes
// session_end_requested() true, ends wait_for_session_end and runs `on_signal` on the watch's
// thread; the window given later gets its WM_ENDSESSION at once.
void catch_session_end(std::function<void()> on_signal = {});
// A signal came since the signals were caught.
bool session_end_requested();
// Waits up to `delay`; true as soon as a signal has come (at once for one that came before).
bool wait_for_session_end(std::chrono::milliseconds delay);

}  // namespace win

#pragma once
// The end of the program's session as a window message: SIGTERM (a service manager's stop, and
// logind's to the session's processes at logout), SIGINT (Ctrl+C) and SIGHUP (the session's
// terminal or login went away) post WM_ENDSESSION (wParam TRUE) to one window of this process,
// ahead of the messages and closures posted before it (the quit goes first). The signals are
// caught by a handler that only writes to a pipe; a thread reading the pipe posts the message.
// Once caught they stay caught until the process ends: a signal during the quit, or after it,
// counts as the quit already under way and never ends the process on its own. In a program that
// bounds its quits (quit_bound.h) the first signal starts the quit's clock.
// The loss of the X display is not one of them: GTK ends the program then.
#include <chrono>
#include <functional>

#include "platform/win/types.h"

namespace win {

// Catches the signals from now on (a program's main does so first of all): a signal makes
// session_end_requested() true, ends wait_for_session_end, runs `on_signal` on the watch's
// thread, and tells the window given to post_session_end_to. A later call replaces `on_signal`,
// which runs at once when a signal came before. The signals are unblocked on the calling thread,
// so that one the process was started with blocked, or that was pending already, comes too.
// Any thread.
void catch_session_end(std::function<void()> on_signal = {});

// The window told of each signal from now on (catching the signals when they are not caught
// yet); it gets its WM_ENDSESSION at once for a signal that came before. A null window: none,
// a signal is then only noted (the quit has begun). Any thread.
void post_session_end_to(HWND window);

// The end of what asked for the signals (an application object): its `on_signal` (waiting for a
// run of it under way), its window and a signal that came are forgotten. The signals stay caught.
void forget_session_end();

// A signal came since the signals were caught (or last forgotten).
bool session_end_requested();
// Waits up to `delay`; true as soon as a signal has come (at once for one that came before).
bool wait_for_session_end(std::chrono::milliseconds delay);

namespace detail {
// The platform's own use (a modal dialog shown before the GUI thread runs): `listener` also runs
// on the watch's thread at each signal from now on, at once for one that came before (until
// forgotten), until another listener, or none (empty), replaces it. Any thread.
void set_session_end_listener(std::function<void()> listener);
}  // namespace detail

}  // namespace win

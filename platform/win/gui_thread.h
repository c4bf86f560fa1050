#pragma once
// The GUI thread: the one thread that owns every window, runs the message loop and (in the
// programs) the GTK main loop. Other threads reach it by posting closures or messages.
//
// Two backends: `gtk` drives the queue from the GTK main loop (needs a display); `headless`
// runs it without GTK or X, for unit tests: the test thread pumps it (pump_messages) or runs
// run_message_loop itself.
#include <chrono>
#include <functional>

#include "platform/win/msg.h"

namespace win {

enum class gui_backend { headless, gtk };

// Makes the calling thread the GUI thread. Returns false when it is already initialised or
// (gtk) GTK cannot start, e.g. without a display.
bool init_gui_thread(gui_backend backend);

// Ends the GUI thread's life: destroys every window, drops queued messages and closures, makes
// every pending or later cross-thread send return 0 at once, and puts every family back on its
// headless backend (the headless clipboard empty). Call on the GUI thread.
void shutdown_gui_thread();

// Closes this process's message socket and removes its file from the session folder, so that
// no other process reaches its windows any more: for a process that ends without
// shutdown_gui_thread. Thread-safe; a second call does nothing.
void close_own_message_socket();

// Runs `handler` when the display goes away (the X server ended), on the thread that notices it;
// the process then ends with status 1 (the windows cannot be shown any more). Set it once, before
// the display could go; empty: none.
void set_display_lost_handler(std::function<void()> handler);

bool gui_thread_initialised();
gui_backend current_gui_backend();
bool on_gui_thread();

// Queues `task` to run on the GUI thread in posting order (thread-safe). False when there is
// no GUI thread (not initialised or shut down); the task is then dropped.
bool post_to_gui_thread(std::function<void()> task);

// Runs `task` once on the GUI thread when `delay` has passed on the timer clock (thread-safe).
// False when there is no GUI thread; the task is then dropped.
bool post_to_gui_thread_after(std::chrono::milliseconds delay, std::function<void()> task);

// Runs `task` on the GUI thread and waits for it: a direct call on the GUI thread. False when
// there is no GUI thread or it shut down before running the task.
bool run_on_gui_thread(const std::function<void()>& task);

// Runs the message loop on the GUI thread until PostQuitMessage; returns its exit code. A quit
// goes first: from PostQuitMessage until this loop takes it, posted closures, posted messages
// and timers wait, and every nested loop up (a pop-up menu, a message box, a file chooser) ends
// as dismissed or cancelled; calls sent from other threads are still served.
int run_message_loop();

// A quit has begun: a quit signal came (win::catch_session_end) or PostQuitMessage was called
// since the GUI thread started. Any thread.
bool quit_under_way();

// Offered every posted window message on the GUI thread just before its window receives it;
// when the filter answers true the window never sees the message. Empty: no filter (the start).
void set_message_filter(std::function<bool(MSG&)> filter);

// Headless: runs every queued message and closure and every timer due now, once; returns how
// many ran. On the gtk backend it also handles pending GTK events.
int pump_messages();

// Time source of timers. Tests replace it with a clock they advance, then pump_messages.
using gui_clock = std::function<std::chrono::steady_clock::time_point()>;
void set_gui_clock(gui_clock clock);  // an empty clock restores steady_clock

}  // namespace win

void PostQuitMessage(int exit_code);

// Milliseconds of the timer clock (set_gui_clock), wrapping at 2^32.
DWORD GetTickCount();

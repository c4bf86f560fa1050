#pragma once
// A quit that has begun ends the process within a bound, whatever the thread doing it waits on by
// then: an X server that stops answering, an engine process that does not end, a nested loop
// nobody answers. A program turns this on at the start of its main; from then on the first quit
// starts a clock (a quit signal with the bound given here, the program's own quit with its own).
// When the clock runs out, `last` runs on the clock's thread, for a few seconds at most, and the
// process ends with the quit's status. The quit's own end normally comes long before.
// Until a program turns it on nothing starts a clock: tests that quit in-process keep running.
#include <chrono>
#include <functional>

namespace win {

// Any thread; a later call replaces the bound and `last` of a clock not started yet.
void bound_quits(std::chrono::milliseconds signal_bound, std::function<void()> last);

// A quit of the program's own begins, to end with `status`: the process ends `bound` from now at
// the latest. Only the first quit, signal or own, starts a clock. Any thread.
void begin_bounded_quit(std::chrono::milliseconds bound, int status);

namespace detail {
// A quit signal came (session_end.cpp): starts the clock with the signal bound, status 0.
void quit_signal_came();

// Ends the process with `status` after `last` ran, or once `limit` passed with `last` still
// running (it may wait on what holds the quit up).
[[noreturn]] void end_process_after(const std::function<void()>& last, std::chrono::milliseconds limit, int status);
}  // namespace detail

}  // namespace win

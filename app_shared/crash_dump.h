#pragma once
// Crash dumps: when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS; std::terminate ends in abort and so in SIGABRT), a dump of the crashing
// thread is written to "Dump/<program>[<version>]-<YYYYMMDDhhmmss>.dmp" beside the executable
// (local time), and the process then dies as it would have. Two crashes in one second share a
// name; the later dump replaces the earlier. Every failure is silent.
#include <signal.h>
#include <ucontext.h>

// Installs the filter for the whole process. Call it first thing at start-up, on the main
// thread. It runs on the crashing thread's alternate signal stack, so that a stack overflow is
// dumped too: the main thread gets one here, the threads the process starts theirs from
// win::with_signal_stack (platform/win/core/signal_stack.h).
void install_unhandled_exception_filter();

// The fatal-signal handler: writes the dump, then lets the signal end the process.
void unhandled_exception_filter(int signal, siginfo_t* info, void* context);

// Writes the dump text to `fd`: signal, code and faulting address, the registers, a backtrace
// of the calling thread and the process's memory map. Without a signal context (null) it dumps
// the current state of the calling thread. Async-signal-safe.
void write_mini_dump(int fd, const siginfo_t* info, const ucontext_t* context);

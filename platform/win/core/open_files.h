#pragma once
// The process's open-file limit: raised at start for the servers and the engine, the starting
// one given back to the programs the process starts, and the descriptors still free.

#include <sys/types.h>

#include <cstddef>

namespace win {

// Raises the soft limit of open files to the hard limit (the programs use no select()) and keeps
// the soft limit the process was started with for the programs it starts.
void raise_open_file_limit();

// Sets the soft limit of the process `child` (0: this process) back to the one the program was
// started with, once raise_open_file_limit raised it: programs using select() break above 1,024
// descriptors. Async-signal-safe: a forked child calls it before exec.
void restore_starting_open_file_limit(pid_t child = 0) noexcept;

// How many more descriptors the process may open under its soft limit now.
std::size_t free_descriptors();

}  // namespace win

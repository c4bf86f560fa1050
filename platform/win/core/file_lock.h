#pragma once
// flock with a deadline. Any process that can open a file can hold its flock, so a lock on a
// file another process can open is tried without blocking until a deadline and never waited on
// for ever.
#include <chrono>

namespace win {

using lock_clock = std::chrono::steady_clock;

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `fd`, trying again until `deadline` while
// another holder keeps it. False with errno ETIMEDOUT when the deadline passed first, or with the
// errno of any other failure.
bool lock_file_until(int fd, int operation, lock_clock::time_point deadline);

}  // namespace win
